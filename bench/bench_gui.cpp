// The GUI program as a user meets it, driven through WebKitWebDriver on a virtual screen: a command's round
// trip from the page and back, the time from process start to the page's first paint, and the resident
// memory of kavrel and of its web process, with the web process's CPU time beside it. Re-runs itself under
// Xvfb and a private session bus.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// A test configuration that points every outside address kavrel asks (update feed, checker probes, exit-IP
// lookups, IPv6 echo) at a closed loopback port, so that a benchmark sends nothing out; its path.
fs::path offline_config(const fs::path& home) {
    std::uint16_t closed = 0;
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        closed = ntohs(a.sin_port);
        ::close(fd);
    }
    json doc = json::object();
    for (const char* key : {"updateUrl", "latencyUrl", "ipApiUrl", "ipinfoUrl", "ipifyUrl", "exitIpinfoUrl",
                            "exitIpApiUrl", "ipv6EchoUrl"})
        doc[key] = "http://127.0.0.1:" + std::to_string(closed) + "/" + key;
    const fs::path path = home / "offline.json";
    std::ofstream(path) << doc.dump();
    return path;
}

// A WebDriver session over a kavrel started with --automation and the offline test configuration. Its window
// composites, as WebKitGTK does where there is a GPU (software GL standing in here), unless composited is
// false: then it is painted as kavrel paints it where there is no GPU.
class Session {
  public:
    explicit Session(const fs::path& home, bool composited = true) {
        port_ = 4444 + static_cast<int>(getpid() % 1000);
        driver_ = fork();
        if (driver_ == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("WEBKIT_DISABLE_COMPOSITING_MODE", composited ? "0" : "1", 1);
            setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            std::string port = "--port=" + std::to_string(port_);
            execlp("WebKitWebDriver", "WebKitWebDriver", port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !request("GET", "/status"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        started_ = std::chrono::system_clock::now();
        const std::string config = offline_config(home).string();
        json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions",
                          {{"binary", KAVREL_BINARY},
                           {"args", json::array({"--automation", "--test-config", config})}}}}}}}};
        auto created = request("POST", "/session", caps.dump());
        if (created) id_ = (*created)["sessionId"].get<std::string>();
    }
    ~Session() {
        auto kavrel = kavrel_pid();
        if (!id_.empty()) request("DELETE", "/session/" + id_);
        kill(driver_, SIGTERM);
        waitpid(driver_, nullptr, 0);
        // A kavrel the session did not close would take the next launch over as its second instance.
        if (kavrel) {
            kill(*kavrel, SIGTERM);
            for (int i = 0; i < 1000 && fs::exists("/proc/" + std::to_string(*kavrel)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool ok() const { return !id_.empty(); }

    std::optional<json> run(const std::string& script, bool async = false) {
        json body = {{"script", script}, {"args", json::array()}};
        return request("POST", "/session/" + id_ + (async ? "/execute/async" : "/execute/sync"), body.dump());
    }

    // The kavrel process WebKitWebDriver started, and the web process kavrel started.
    std::optional<pid_t> kavrel_pid() const { return child_named(driver_, "kavrel"); }
    std::optional<pid_t> web_pid() const {
        auto k = kavrel_pid();
        return k ? child_named(*k, "WebKitWebProces") : std::nullopt;
    }
    std::chrono::system_clock::time_point started() const { return started_; }

  private:
    std::optional<json> request(const std::string& method, const std::string& path,
                                const std::string& body = "") {
        CURL* curl = curl_easy_init();
        std::string out;
        std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK || status != 200) {
            last_error_ = out;
            return std::nullopt;
        }
        auto doc = json::parse(out, nullptr, false);
        if (doc.is_discarded()) return std::nullopt;
        return doc["value"];
    }

    static std::optional<pid_t> child_named(pid_t parent, const std::string& name) {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename().string();
            if (pid.empty() ||
                !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            std::ifstream in(e.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(in)), {});
            auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
                return static_cast<pid_t>(std::stol(e.path().filename().string()));
        }
        return std::nullopt;
    }

  public:
    std::string last_error_;  // the driver's last refusal, for the report

  private:
    int port_ = 0;
    pid_t driver_ = -1;
    std::string id_;
    std::chrono::system_clock::time_point started_;
};

// A figure of /proc/PID/smaps_rollup ("Rss", "Pss", "Anonymous") in MB.
double memory_mb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

// The CPU time a process has used, user and system, its ended threads' too, in seconds (fields 14 and 15 of
// /proc/PID/stat).
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::uint64_t ticks = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        std::uint64_t value = 0;
        if (i >= 14 && std::from_chars(field.data(), field.data() + field.size(), value).ec == std::errc{})
            ticks += value;
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The wall-clock start of a process: its start tick on the boot clock, moved onto the wall clock by the
// two clocks' present difference (the whole-second boot time in /proc/stat is too coarse).
std::optional<double> process_start_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: start time in clock ticks since boot
    const double start_boot_ms = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec boot{}, wall{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_REALTIME, &wall);
    const double offset_ms = (wall.tv_sec - boot.tv_sec) * 1000.0 + (wall.tv_nsec - boot.tv_nsec) / 1e6;
    return offset_ms + start_boot_ms;
}

bool wait_loaded(Session& s) {
    for (int i = 0; i < 3000; ++i) {
        auto v = s.run(
            "return document.readyState === 'complete' && typeof window.webkit.messageHandlers.kavrel === "
            "'object'");
        if (v && v->is_boolean() && v->get<bool>()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void BM_BridgeRoundTrip(benchmark::State& state) {
    kavrel::testkit::TempDir home("kavrel-bench-gui");
    Session s(home.path());
    if (!s.ok() || !wait_loaded(s))
        return state.SkipWithError(("kavrel did not start under WebDriver: " + s.last_error_).c_str());
    // 1000 calls of a trivial command, one after another, timed inside the page. The page's clock is coarse
    // (about 1 ms), so the figure is the mean over the whole run, with the coarse 90th and 99th percentiles.
    const std::string script = R"(const done = arguments[0];
      (async () => {
        const times = [];
        const start = performance.now();
        for (let i = 0; i < 1000; i++) {
          const t = performance.now();
          await window.webkit.messageHandlers.kavrel.postMessage({ cmd: "platform_info", args: {} });
          times.push(performance.now() - t);
        }
        const mean = (performance.now() - start) / 1000;
        times.sort((a, b) => a - b);
        done([mean, times[900], times[990]]);
      })();)";
    std::vector<double> p50;
    json last;
    for (auto _ : state) {
        auto v = s.run(script, true);
        if (!v || !v->is_array())
            return state.SkipWithError(("the page did not answer: " + s.last_error_).c_str());
        last = *v;
        state.SetIterationTime((*v)[0].get<double>() / 1000.0);
    }
    state.counters["mean_ms"] = last[0].get<double>();
    state.counters["p90_ms"] = last[1].get<double>();
    state.counters["p99_ms"] = last[2].get<double>();
}
BENCHMARK(BM_BridgeRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void BM_StartToFirstPaint(benchmark::State& state) {
    kavrel::testkit::TempDir home("kavrel-bench-gui");
    double total = 0;
    double to_navigation = 0;  // process start until the page's navigation began
    for (auto _ : state) {
        Session s(home.path());
        if (!s.ok() || !wait_loaded(s))
            return state.SkipWithError(("kavrel did not start under WebDriver: " + s.last_error_).c_str());
        auto pid = s.kavrel_pid();
        // The entry appears with the first frame, which may come after the document is complete.
        std::optional<json> paint;
        for (int i = 0; i < 1000 && !(paint && paint->is_array()); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            paint = s.run(
                "const p = performance.getEntriesByType('paint');"
                "return p.length ? [performance.timeOrigin, p[0].startTime] : null;");
        }
        if (!pid || !paint || !paint->is_array()) return state.SkipWithError("no paint entry");
        auto start = process_start_ms(*pid);
        if (!start) return state.SkipWithError("no process start time");
        const double origin = (*paint)[0].get<double>();
        const double ms = origin + (*paint)[1].get<double>() - *start;
        total += ms;
        to_navigation += origin - *start;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["first_paint_ms"] = total / static_cast<double>(state.iterations());
    state.counters["navigation_start_ms"] = to_navigation / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The memory benchmarks run composited (argument 1) and not (0, as kavrel runs where there is no GPU), side
// by side.
void BM_ResidentMemoryAfterStart(benchmark::State& state) {
    kavrel::testkit::TempDir home("kavrel-bench-gui");
    Session s(home.path(), state.range(0) != 0);
    if (!s.ok() || !wait_loaded(s))
        return state.SkipWithError(("kavrel did not start under WebDriver: " + s.last_error_).c_str());
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let start-up settle
    auto kavrel = s.kavrel_pid();
    auto web = s.web_pid();
    if (!kavrel || !web) return state.SkipWithError("processes not found");
    for (auto _ : state) benchmark::DoNotOptimize(memory_mb(*kavrel, "Rss"));
    // Most of the resident size is shared libraries (WebKit, GTK, the GL driver); PSS shares them out.
    state.counters["kavrel_rss_mb"] = memory_mb(*kavrel, "Rss");
    state.counters["kavrel_pss_mb"] = memory_mb(*kavrel, "Pss");
    state.counters["kavrel_anon_mb"] = memory_mb(*kavrel, "Anonymous");
    state.counters["web_rss_mb"] = memory_mb(*web, "Rss");
    state.counters["web_pss_mb"] = memory_mb(*web, "Pss");
    state.counters["web_cpu_s"] = cpu_seconds(*web);  // from its start until 2 s after the page loaded
}
BENCHMARK(BM_ResidentMemoryAfterStart)->ArgName("composited")->Arg(1)->Arg(0)->Iterations(1);

// The same after importing 100,000 proxies through the page and listing them as the proxies page does.
void BM_ResidentMemoryWith100kProxies(benchmark::State& state) {
    kavrel::testkit::TempDir home("kavrel-bench-gui");
    Session s(home.path(), state.range(0) != 0);
    if (!s.ok() || !wait_loaded(s))
        return state.SkipWithError(("kavrel did not start under WebDriver: " + s.last_error_).c_str());
    const auto loaded_web = s.web_pid();
    const double cpu_before = loaded_web ? cpu_seconds(*loaded_web) : 0;
    const std::string script = R"(const done = arguments[0];
      (async () => {
        const lines = [];
        for (let i = 0; i < 100000; i++)
          lines.push(`socks5://u${i}:p${i}@10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}:${1000 + i % 60000}`);
        const bridge = window.webkit.messageHandlers.kavrel;
        const imported = await bridge.postMessage(
          { cmd: "import_proxies", args: { defaultPlain: "http", text: lines.join("\n") } });
        const listed = await bridge.postMessage({ cmd: "list_proxies", args: { filter: {} } });
        window.kavrelBenchList = listed;
        done([JSON.stringify(imported).length, JSON.stringify(listed).length]);
      })().catch((e) => done(String(e)));)";
    auto v = s.run(script, true);
    if (!v || !v->is_array())
        return state.SkipWithError(("the import did not answer: " + s.last_error_).c_str());
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let the import settle
    auto kavrel = s.kavrel_pid();
    auto web = s.web_pid();
    if (!kavrel || !web) return state.SkipWithError("processes not found");
    for (auto _ : state) benchmark::DoNotOptimize(memory_mb(*kavrel, "Rss"));
    state.counters["list_json_bytes"] = (*v)[1].get<double>();
    state.counters["kavrel_rss_mb"] = memory_mb(*kavrel, "Rss");
    state.counters["kavrel_anon_mb"] = memory_mb(*kavrel, "Anonymous");
    state.counters["web_rss_mb"] = memory_mb(*web, "Rss");
    state.counters["web_anon_mb"] = memory_mb(*web, "Anonymous");
    state.counters["web_cpu_s"] = cpu_seconds(*web) - cpu_before;  // the import, the list and 2 s after
}
BENCHMARK(BM_ResidentMemoryWith100kProxies)->ArgName("composited")->Arg(1)->Arg(0)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // On a virtual screen with a private session bus, as the GUI tests run.
    if (std::getenv("KAVREL_BENCH_GUI_INNER") == nullptr) {
        setenv("KAVREL_BENCH_GUI_INNER", "1", 1);
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        std::vector<char*> args = {const_cast<char*>(KAVREL_RUN_E2E), argv[0]};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(KAVREL_RUN_E2E, args.data());
        return 127;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
