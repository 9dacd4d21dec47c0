#include "kavrel/commands/register.hpp"

namespace kavrel::commands {

void register_platform_commands(Table&) {}

}  // namespace kavrel::commands
