#pragma once

// What the stand-ins for the desktop's programs share: they tell the test what happens one line at a time on
// standard output, and take its commands one line at a time from standard input.
#include <gio/gio.h>

#include <cstdio>
#include <functional>
#include <string>

namespace standin {

inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A command: its first word and the rest of the line.
using Command = std::function<void(const std::string& verb, const std::string& arg)>;

// Owns name on bus, says "ready" once it is owned, and serves until standard input ends, running on_command
// for each line of it; without on_command, until it is ended.
inline int serve(GDBusConnection* bus, const char* name, Command on_command = nullptr) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer) { say("ready"); }, nullptr, nullptr, nullptr);
    struct Input {
        GMainLoop* loop;
        Command on_command;
    } input{loop, std::move(on_command)};
    GIOChannel* in = g_io_channel_unix_new(0);
    if (input.on_command)
        g_io_add_watch(
            in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
            +[](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
                auto* input = static_cast<Input*>(data);
                gchar* line = nullptr;
                if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
                    g_main_loop_quit(input->loop);
                    return G_SOURCE_REMOVE;
                }
                const std::string command = g_strstrip(line);
                g_free(line);
                const auto space = command.find(' ');
                input->on_command(command.substr(0, space),
                                  space == std::string::npos ? std::string() : command.substr(space + 1));
                return G_SOURCE_CONTINUE;
            },
            &input);
    g_main_loop_run(loop);
    g_io_channel_unref(in);
    g_main_loop_unref(loop);
    return 0;
}

}  // namespace standin
