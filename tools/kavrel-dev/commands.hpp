#pragma once

#include <string>
#include <vector>

// Each subcommand takes its arguments (after the subcommand's name), reads standard input when it needs to,
// prints its result on standard output and its error text on standard error, and returns the exit code.
namespace kavrel::dev {

using Args = std::vector<std::string>;

// Reads all of standard input.
std::string read_stdin();

// model
int proxy_json(const Args& args);
int dedupe_key(const Args& args);
int routing_normalize(const Args& args);
int routing_compile(const Args& args);
int rule_value(const Args& args);

// update
int sign_verify(const Args& args);

// import
int import_line(const Args& args);
int import_text(const Args& args);
int export_link(const Args& args);

// ipc
int ipc_encode(const Args& args);
int ipc_decode(const Args& args);

// singbox
int config(const Args& args);

// commands
int invoke(const Args& args);

// store
int settings_load(const Args& args);
int store_check(const Args& args);

// runner
int check_config(const Args& args);

}  // namespace kavrel::dev
