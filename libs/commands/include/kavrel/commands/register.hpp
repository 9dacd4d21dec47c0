#pragma once

#include "kavrel/commands/dispatcher.hpp"

// One registration function per subsystem, each in its own file under src/; make_table() calls each once.
namespace kavrel::commands {

void register_platform_commands(
    Table& table);                          // platform_info, hotkey_status, open_vpn_settings, installed_apps
void register_list_commands(Table& table);  // the proxy list
void register_connection_commands(Table& table);  // connect, disconnect, get_status
void register_network_commands(
    Table& table);  // rotation, IP-change, exit IP, leak test, traffic, routing, apps
void register_check_commands(Table& table);     // check_proxies, cancel_check
void register_settings_commands(Table& table);  // settings, app lock, backups
void register_update_commands(Table& table);    // check_update, install_update

}  // namespace kavrel::commands
