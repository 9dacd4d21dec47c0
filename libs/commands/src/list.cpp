#include "kavrel/commands/register.hpp"

namespace kavrel::commands {

void register_list_commands(Table&) {}

}  // namespace kavrel::commands
