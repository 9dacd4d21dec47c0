/*
 * Provides a local web server for tests and the certificates to run it over TLS. make_test_ca
 * calls openssl to create a CA and a server certificate signed by it. WebStandin starts a Python
 * server as a child process and talks to it through files: routes go in, the port and the request
 * log come out. The child lives until the destructor kills it.
 */
#include "kavrel/testkit/web.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::testkit {

namespace {
// A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// The rename replaces the file in one step, so a reader sees the old text or the new, never half
// of it. The temporary file lies beside the target because a rename cannot cross file systems.
void write(const std::filesystem::path& p, const std::string& text) {
    auto tmp = p;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    std::filesystem::rename(tmp, p);
}
void must(const CommandResult& r, const char* what) {
    if (r.exit_code != 0) throw std::runtime_error(std::string(what) + ": " + r.out);
}
}  // namespace

// The order matters: the CA key and certificate must exist before they can sign the server's
// request. Both certificates last two days, so they are meant to be made afresh, not stored.
TestCa make_test_ca(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    auto key = (dir / "ca.key").string();
    must(
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", ca.ca_cert.string(), "-days", "2", "-subj", "/CN=Kavrel Test CA"}),
        "test CA");
    auto csr = (dir / "server.csr").string();
    must(run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", ca.server_key.string(), "-out", csr, "-subj", "/CN=localhost"}),
         "server key");
    auto ext = dir / "san.ext";
    write(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    must(run({"openssl", "x509", "-req", "-in", csr, "-CA", ca.ca_cert.string(), "-CAkey", key,
              "-CAcreateserial", "-out", ca.server_cert.string(), "-days", "2", "-extfile", ext.string()}),
         "server certificate");
    return ca;
}

WebStandin::WebStandin(const std::filesystem::path& dir, const std::string& routes_json, const TestCa* tls)
    : routes_(dir / "routes.json"), log_(dir / "requests.log"), scheme_(tls ? "https" : "http") {
    std::filesystem::create_directories(dir);
    // The routes must be on disk before the server starts with their path.
    set_routes(routes_json);
    auto port_file = dir / "port";
    // A port file left from an earlier run would end the wait below at once and give a stale port.
    std::filesystem::remove(port_file);
    std::vector<std::string> argv{"python3",     (source_dir() / "tests/standins/http_server.py").string(),
                                  "--routes",    routes_.string(),
                                  "--port-file", port_file.string(),
                                  "--log",       log_.string()};
    if (tls) {
        argv.insert(argv.end(), {"--cert", tls->server_cert.string(), "--key", tls->server_key.string()});
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The port file is the sign that the server is up. The wait lasts up to 200 times 25 ms, about
    // 5 seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(port_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!std::filesystem::exists(port_file)) throw std::runtime_error("web stand-in did not start");
    port_ = static_cast<std::uint16_t>(std::stoi(slurp(port_file)));
}

WebStandin::~WebStandin() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// The target is appended as it stands and has to bring its own leading slash.
std::string WebStandin::url(const std::string& target) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + target;
}

void WebStandin::set_routes(const std::string& routes_json) {
    write(routes_, routes_json);
}

// Rereads the file on each call; the result is empty while no log exists.
std::string WebStandin::log() const {
    return slurp(log_);
}

}  // namespace kavrel::testkit
