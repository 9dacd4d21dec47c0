#include "kavrel/commands/register.hpp"

namespace kavrel::commands {

void register_network_commands(Table&) {}

}  // namespace kavrel::commands
