#include "kavrel/commands/register.hpp"

namespace kavrel::commands {

void register_check_commands(Table&) {}

}  // namespace kavrel::commands
