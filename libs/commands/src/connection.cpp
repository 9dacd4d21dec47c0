#include "kavrel/commands/register.hpp"

namespace kavrel::commands {

void register_connection_commands(Table&) {}

}  // namespace kavrel::commands
