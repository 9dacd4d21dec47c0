#include "kavrel/commands/register.hpp"

namespace kavrel::commands {

void register_settings_commands(Table&) {}

}  // namespace kavrel::commands
