// The GTK clipboard port on a real X display: written from a runtime thread, read back by another program
// (xclip) with the secret hint among the targets.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <thread>

#include "gtk_ports.hpp"

namespace kavrel::shell {
namespace {

// Runs argv while the main loop keeps serving the clipboard; its standard output.
std::string run_reader(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    gint out_fd = -1;
    GError* error = nullptr;
    EXPECT_TRUE(
        g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                 static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                 nullptr, nullptr, &pid, nullptr, &out_fd, nullptr, &error));
    bool done = false;
    g_child_watch_add(
        pid,
        [](GPid p, gint, gpointer d) {
            *static_cast<bool*>(d) = true;
            g_spawn_close_pid(p);
        },
        &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(out_fd);
    return out;
}

TEST(GtkClipboard, WrittenFromAnotherThreadAndReadBack) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    GtkClipboardWriter clipboard;
    std::expected<void, std::string> result;
    bool finished = false;
    std::thread worker([&] {
        result = clipboard.write_text("user:mật-khẩu\r\nline 2");
        g_main_context_invoke(
            nullptr,
            [](gpointer d) {
                *static_cast<bool*>(d) = true;
                return G_SOURCE_REMOVE;
            },
            &finished);
    });
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(run_reader({"xclip", "-o", "-selection", "clipboard"}), "user:mật-khẩu\nline 2");
    const std::string targets = run_reader({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
    EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_EQ(run_reader({"xclip", "-o", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"}),
              "secret");
    // From the main thread itself it writes at once, without waiting on itself.
    ASSERT_TRUE(clipboard.write_text("second"));
    EXPECT_EQ(run_reader({"xclip", "-o", "-selection", "clipboard"}), "second");
}

}  // namespace
}  // namespace kavrel::shell
