#include "kavrel/commands/register.hpp"

namespace kavrel::commands {

void register_update_commands(Table&) {}

}  // namespace kavrel::commands
