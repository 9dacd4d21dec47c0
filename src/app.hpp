#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kavrel/commands/identity.hpp"

// The GUI program: one instance per session, its window, its set-up and its failure box.
namespace kavrel::shell {

struct Options {
    bool autostart = false;   // started at log-on: the window stays hidden
    bool automation = false;  // WebDriver may drive the window
    std::optional<std::filesystem::path> test_config;
    std::string version{commands::kVersion};  // the release this program is
    // With --automation: the files the save and open dialogs answer with instead of asking (a dialog
    // without its file reads as cancelled); given either, no file dialog is shown.
    std::optional<std::filesystem::path> save_as;
    std::optional<std::filesystem::path> open;
};

// Runs the program to its end and gives its exit status.
int run(const Options& options);

// The command line (the program name first) to an exit status; options carries what the build fixes.
int main_entry(int argc, char** argv, Options options = {});

}  // namespace kavrel::shell
