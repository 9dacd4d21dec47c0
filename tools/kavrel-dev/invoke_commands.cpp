// kavrel-dev invoke: runs command lines through the real dispatcher on one AppCore, without a window.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "commands.hpp"
#include "kavrel/commands/app_config.hpp"
#include "kavrel/commands/desktop_ports.hpp"
#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/commands/net_ports.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/service_client.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/events.hpp"
#include "kavrel/core/update/check.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/xdg.hpp"
#include "kavrel/sync/mutex.hpp"

namespace kavrel::dev {

namespace {

// Standard output, one whole line at a time: answers and events come from different threads.
class Printer {
  public:
    // The lock covers the text, its line end and the flush, so lines from two threads can't mix
    // and a reader on a pipe gets each line at once.
    void line(const std::string& text) {
        auto held = mutex_.lock();
        std::cout << text << '\n' << std::flush;
    }
    // The payload goes in raw, so it must already be valid JSON: name "exit" with payload "0"
    // prints {"event":"exit","payload":0}.
    void event(std::string_view name, const std::string& payload) {
        if (ended_) return;
        json::Writer w;
        w.begin_object().key("event").string(name).key("payload").raw(payload).end_object();
        line(std::move(w).str());
    }

    // The answers are over: what the end publishes is for nobody.
    void end() { ended_ = true; }

  private:
    sync::Mutex mutex_;  // orders whole lines on standard output
    // Atomic, because the thread that runs invoke sets it while other threads may be publishing
    // events.
    std::atomic<bool> ended_{false};
};

// Prints every event the core publishes as one JSON line.
class PrintingEvents final : public core::EventSink {
  public:
    explicit PrintingEvents(std::shared_ptr<Printer> out) : out_(std::move(out)) {}
    void check_progress(const core::CheckProgress& p) override {
        out_->event(core::kCheckProgressEvent, core::event_json(p));
    }
    void check_done(const core::CheckDone& d) override {
        out_->event(core::kCheckDoneEvent, core::event_json(d));
    }
    void delete_progress(const core::DeleteProgress& p) override {
        out_->event(core::kDeleteProgressEvent, core::event_json(p));
    }
    void backup_progress(const core::BackupProgress& p) override {
        out_->event(core::kBackupProgressEvent, core::event_json(p));
    }
    void status(const core::Status& s) override { out_->event("status", core::status_to_json_text(s)); }
    void update_available(const core::UpdateInfo& info) override {
        out_->event("update-available", info.to_json());
    }

  private:
    std::shared_ptr<Printer> out_;
};

// Command lines from standard input until it ends or an ending signal comes (SIGTERM, SIGINT, SIGHUP). Those
// signals are held back from the moment this exists, in every thread made afterwards, so that kavrel's own
// end runs for them as for the input's end; a signal that comes during a command is taken after it.
class CommandInput {
  public:
    // The signals must be blocked before signalfd can deliver them; otherwise their default action
    // would end the process at once. The mask is left in place when this object goes away.
    CommandInput() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
        ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        // This is -1 on failure, and next() then waits on standard input alone.
        signals_ = ::signalfd(-1, &ending, SFD_CLOEXEC);
    }
    ~CommandInput() {
        if (signals_ >= 0) ::close(signals_);
    }
    CommandInput(const CommandInput&) = delete;
    CommandInput& operator=(const CommandInput&) = delete;

    // The next line without its end, the last one even without; none at the end.
    std::optional<std::string> next() {
        // Each round first hands out a full line from the buffer, then checks for the end, and
        // only then waits for more. Input "a\nb" gives "a", then "b" once the input has ended,
        // then none.
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (ended_) {
                if (buffer_.empty()) return std::nullopt;
                // The exchange empties the buffer, so the call after the unfinished last line
                // finds nothing and returns none.
                return std::exchange(buffer_, {});
            }
            std::array<pollfd, 2> waits{{{STDIN_FILENO, POLLIN, 0}, {signals_, POLLIN, 0}}};
            // With a count of 1 the second entry is not polled and its revents stays 0, so the
            // signal check below is still valid.
            if (::poll(waits.data(), signals_ >= 0 ? 2 : 1, -1) < 0) {
                // An interrupted wait is tried again. Any other error ends the input, and text
                // still in the buffer comes out as the last line.
                if (errno != EINTR) ended_ = true;
                continue;
            }
            // Full lines were handed out before the wait, so the buffer holds at most the start of
            // one. It is dropped, since half a command must not run. The signal itself is not
            // read, as ended_ prevents another wait.
            if (waits[1].revents != 0) {
                buffer_.clear();
                ended_ = true;
                continue;
            }
            std::array<char, 4096> chunk;
            ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            // A read of 0 bytes is the end of the input. An interrupted read changes nothing and
            // the loop waits again; other errors count as the end.
            if (n > 0)
                buffer_.append(chunk.data(), static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                ended_ = true;
        }
    }

  private:
    int signals_ = -1;
    std::string buffer_;
    bool ended_ = false;
};

// An empty string means that the option was not given; invoke then picks a default or leaves that
// part out.
struct InvokeOptions {
    std::string data;
    std::string clipboard;
    std::string test_config;
    std::string seal_key;
    std::string engine;
    std::string save_as;
    std::string open;
    bool timing = false;  // each answer's time and size instead of the answer
};

// Gives none for an unknown name, a name without its value or a missing --data, and invoke answers
// each with the usage text. When an option is repeated, the last value counts.
std::optional<InvokeOptions> read_options(const Args& args) {
    InvokeOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // This option stands alone, so it is handled before the check that a value follows:
        // {"--data", "d", "--timing"} is accepted.
        if (args[i] == "--timing") {
            o.timing = true;
            continue;
        }
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string& value = args[i + 1];
        if (args[i] == "--data")
            o.data = value;
        else if (args[i] == "--clipboard")
            o.clipboard = value;
        else if (args[i] == "--test-config")
            o.test_config = value;
        else if (args[i] == "--seal-key")
            o.seal_key = value;
        else if (args[i] == "--engine")
            o.engine = value;
        else if (args[i] == "--save-as")
            o.save_as = value;
        else if (args[i] == "--open")
            o.open = value;
        else
            return std::nullopt;
        // Steps over the value; the loop's own step then reaches the next name.
        ++i;
    }
    if (o.data.empty()) return std::nullopt;
    return o;
}

std::optional<std::filesystem::path> optional_path(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return std::filesystem::path(text);
}

}  // namespace

// Builds the ports and the config, opens the core on the data directory, then answers one command
// line after another until CommandInput ends. Wrong usage returns 2, a refused test config or a
// core that can't open returns 1, and a command that fails only prints its error.
int invoke(const Args& args) {
    auto options = read_options(args);
    if (!options) {
        std::fputs(
            "usage: kavrel-dev invoke --data DIR [--clipboard FILE] [--test-config FILE] [--seal-key FILE]\n"
            "                         [--engine SING_BOX] [--save-as FILE] [--open FILE] [--timing]\n",
            stderr);
        return 2;
    }
    const std::filesystem::path data = options->data;
    // The option comes first, then the platform's own key file, and a file in the data directory
    // when the platform names none.
    std::filesystem::path seal_key = options->seal_key.empty()
                                         ? platform::seal_key_file().value_or(data / "seal.key")
                                         : std::filesystem::path(options->seal_key);
    std::filesystem::path clipboard =
        options->clipboard.empty() ? data / "clipboard.txt" : std::filesystem::path(options->clipboard);
    // With an error code the link read does not throw; a failure leaves install_dir empty.
    std::error_code ec;
    const std::filesystem::path install_dir =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    // The engine lies beside the programs once installed; in a build tree it is named.
    const std::filesystem::path engine =
        options->engine.empty() ? install_dir / "sing-box" : std::filesystem::path(options->engine);
    auto out = std::make_shared<Printer>();
    // The entries are matched by position, so their order must follow the fields of CorePlatform.
    // The runtime and net ports are assigned further down, once there is a Runtime to give them.
    core::CorePlatform ports{
        std::make_shared<core::LinuxServiceControl>(),
        std::make_shared<desktop_proxy::LinuxSystemProxy>(data / "internet-settings.json", false),
        std::make_shared<PrintingEvents>(out),
        std::make_shared<core::LocalEngineOps>(engine),
        nullptr,
        std::make_shared<commands::FileClipboard>(clipboard),
        std::make_shared<commands::ProcAppList>(),
        nullptr,
        std::make_shared<commands::FileDialogs>(optional_path(options->save_as),
                                                optional_path(options->open)),
    };
    core::CoreConfig config = commands::product_core_config(install_dir, seal_key);
    // The test config is applied before NetPorts and the core receive the config, so both work
    // with the changed values.
    if (!options->test_config.empty()) {
        auto applied = commands::apply_test_config(options->test_config, config);
        if (!applied) {
            std::fprintf(stderr, "%s\n", applied.error().c_str());
            return 1;
        }
    }
    // Must stay above the Runtime: a thread inherits the signal mask of the thread that makes it,
    // and one started earlier could still be hit by SIGTERM.
    CommandInput input;
    rt::Runtime runtime;
    ports.runtime = &runtime;
    ports.net = std::make_shared<commands::NetPorts>(config, runtime);
    // The config is moved away here, so NetPorts has to be built from it first.
    auto core = core::AppCore::open(data, std::move(ports), std::move(config));
    if (!core) {
        std::fprintf(stderr, "%s\n", core.error().c_str());
        return 1;
    }
    commands::Table table = commands::make_table();
    // Both callbacks hold their own reference to the printer. The exit callback only prints an
    // event; the loop below still runs until the input ends.
    commands::Context context{
        *core, &runtime, nullptr,
        [out](std::string_view name, std::string payload) { out->event(name, payload); },
        [out] { out->event("exit", "0"); }};
    while (auto next = input.next()) {
        std::string line = std::move(*next);
        if (line.empty()) continue;
        // The name ends at the first space and the rest is the arguments, spaces included: NAME
        // {"a": 1} splits into NAME and {"a": 1}. Without a space, substr takes the whole line as
        // the name and the arguments are {}.
        auto space = line.find(' ');
        std::string name = line.substr(0, space);
        std::string args_json = space == std::string::npos ? "{}" : line.substr(space + 1);
        const auto started = std::chrono::steady_clock::now();
        // Blocks until the answer is there, so commands run one at a time in input order, while
        // events may be printed in between.
        auto answer = runtime.block_on(commands::dispatch(table, context, name, std::move(args_json)));
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
        json::Writer w;
        w.begin_object().key("command").string(name);
        // The duration is in milliseconds, so 1.5 becomes 1500 us. A failed command counts 0
        // bytes.
        if (options->timing)
            w.key("us")
                .uinteger(static_cast<std::uint64_t>(took.count() * 1000))
                .key("bytes")
                .uinteger(answer ? answer->size() : 0);
        // A good answer is already JSON and goes in raw, while an error is plain text and gets
        // quoted. The error is printed with --timing too, so a failure is not mistaken for a fast,
        // empty answer.
        if (answer && !options->timing)
            w.key("ok").raw(*answer);
        else if (!answer)
            w.key("error").string(answer.error());
        w.end_object();
        out->line(std::move(w).str());
    }
    // The input's end or a signal ends kavrel as its Quit does: the connection, a check under way and the
    // engine documents with it.
    out->end();
    // Runs after end(), so that events from the shutdown stay off the output, and while the
    // runtime that has to carry it still exists.
    runtime.block_on(core::shutdown(*core));
    return 0;
}

}  // namespace kavrel::dev
