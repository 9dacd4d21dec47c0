// The engine documents that kavrel-dev invoke writes for a check, seen from outside as a user's disk would
// show them: gone once the engine has read them, and gone whatever way kavrel ends while a check's engine
// starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/testkit/proxy_servers.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::commands::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kPassword = "trojan-Pa55word-of-the-user";
const std::string kUuid = "5f1c7e2a-93b4-4d0e-8a61-0c2f9b7d4e13";

// kavrel-dev invoke with its standard input a pipe of ours, as a program driving it has it.
class Invoked {
  public:
    explicit Invoked(const testkit::TempDir& dir) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const std::vector<std::string> argv = {
            (testkit::build_dir() / "tools/kavrel-dev/kavrel-dev").string(),
            "invoke",
            "--data",
            (dir / "data").string(),
            "--seal-key",
            (dir / "seal.key").string(),
            "--engine",
            testkit::sing_box_path()->string(),
            "--test-config",
            (dir / "loopback.json").string()};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
    }
    ~Invoked() {
        close_input();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // Its wait status once it has ended by itself, a while at most.
    std::optional<int> ended(std::chrono::milliseconds limit = 30s) {
        int status = 0;
        const bool gone = testkit::wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!gone) return std::nullopt;
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
};

std::vector<fs::path> documents_in(const fs::path& run_dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(run_dir, ec))
        if (entry.path().filename().string().starts_with("check-")) found.push_back(entry.path());
    return found;
}

// Every file under the folder that holds the password or the UUID in clear.
std::vector<std::string> files_with_secrets(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (text.find(kPassword) != std::string::npos || text.find(kUuid) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

struct Checking {
    testkit::TempDir dir{"kavrel-documents"};
    // The proxies' servers take connections and never answer: the check lasts until kavrel ends it.
    testkit::ProxyServer silent{{.mode = testkit::ProxyMode::Silent}};
    std::optional<Invoked> kavrel;

    // kavrel with a trojan and a VLESS proxy, its check started and its engine's document on disk.
    void start() {
        std::ofstream(dir / "loopback.json")
            << R"({"latencyUrl":"http://127.0.0.1:9/","ipApiUrl":"http://127.0.0.1:9/",)"
            << R"("ipinfoUrl":"http://127.0.0.1:9/","ipifyUrl":"http://127.0.0.1:9/"})";
        kavrel.emplace(dir);
        const auto port = silent.port();
        const std::string links = fmt::format(
            "trojan://{}@127.0.0.1:{}?security=tls&sni=localhost#t\\n"
            "vless://{}@127.0.0.1:{}?encryption=none#v",
            kPassword, port, kUuid, port);
        kavrel->send(R"(import_proxies {"text":")" + links + R"(","group":null,"defaultPlain":"http"})");
        kavrel->send(R"(check_proxies {"ids":[1,2]})");
        ASSERT_TRUE(testkit::wait_for([&] { return !documents_in(run_dir()).empty(); }, 20s))
            << "no check document was written";
    }
    fs::path data() const { return dir / "data"; }
    fs::path run_dir() const { return data() / "run"; }
    bool engine_running() const { return !testkit::processes_with(run_dir().string()).empty(); }
};

// Once the engine runs, its document is of no more use: it goes while the check goes on.
TEST(EngineDocuments, GoOnceTheEngineRuns) {
    if (!testkit::require_engine()) return;
    Checking c;
    c.start();
    ASSERT_TRUE(testkit::wait_for([&] { return documents_in(c.run_dir()).empty(); }, 20s));
    EXPECT_TRUE(c.engine_running()) << "the check is still under way";
    EXPECT_EQ(files_with_secrets(c.data()), std::vector<std::string>{});
}

// Each end kavrel can act on, in the engine's start-up window (its document on disk): nothing holding the
// password or the UUID is left, nor the engine.
TEST(EngineDocuments, NoneLeftAtAnyEndDuringACheck) {
    if (!testkit::require_engine()) return;
    const std::pair<std::string, std::function<void(Invoked&)>> ends[] = {
        {"SIGTERM", [](Invoked& k) { k.signal(SIGTERM); }},
        {"SIGINT", [](Invoked& k) { k.signal(SIGINT); }},
        {"SIGHUP", [](Invoked& k) { k.signal(SIGHUP); }},
        {"the input's end", [](Invoked& k) { k.close_input(); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        Checking c;
        c.start();
        end(*c.kavrel);
        auto status = c.kavrel->ended();
        ASSERT_TRUE(status) << "kavrel did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_EQ(files_with_secrets(c.data()), std::vector<std::string>{});
        EXPECT_TRUE(testkit::wait_for([&] { return !c.engine_running(); }, 10s));
    }
}

// A kill leaves the document to the next start, which removes it before anything else.
TEST(EngineDocuments, AKillLeavesThemToTheNextStart) {
    if (!testkit::require_engine()) return;
    Checking c;
    c.start();
    c.kavrel->signal(SIGKILL);
    ASSERT_TRUE(c.kavrel->ended());
    ASSERT_FALSE(files_with_secrets(c.data()).empty()) << "the kill came after the document had gone";
    c.kavrel.emplace(c.dir);
    c.kavrel->close_input();
    ASSERT_TRUE(c.kavrel->ended());
    EXPECT_EQ(files_with_secrets(c.data()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrel::commands::test
