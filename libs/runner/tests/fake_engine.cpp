// A stand-in for sing-box: `fake_engine run|check -c SCRIPT ...` follows SCRIPT line by line.
//   out HEX / err HEX     write the bytes to standard output / error
//   lines N TEXT          write N lines "TEXT i" (i from 1) to standard output
//   bulk N LEN            write N lines of LEN 'x' to standard output
//   sleep MS              pause
//   exit CODE             end with CODE
//   hang                  wait forever
//   child PATH            start a process in the same group that waits forever; write its pid to PATH
//   pid PATH              write our own pid to PATH
//   args PATH             write our working folder and arguments, one per line, to PATH
//   onterm PATH           on SIGTERM, write "term" to PATH and exit 0 (an engine that cleans up)
//   ignoreterm            ignore SIGTERM (an engine that never ends by request)
// At the end of the script it exits with 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

const char* g_term_file = nullptr;

void on_term(int) {
    int fd = ::open(g_term_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(fd, "term", 4);
        ::close(fd);
    }
    ::_exit(0);
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) _exit(99);
        done += static_cast<size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 64;
    std::ifstream script(argv[3]);
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "out" || cmd == "err") {
            std::string hex;
            in >> hex;
            write_all(cmd == "out" ? 1 : 2, unhex(hex));
        } else if (cmd == "lines") {
            int n;
            std::string text;
            in >> n >> text;
            std::string all;
            for (int i = 1; i <= n; ++i) all += text + " " + std::to_string(i) + "\n";
            write_all(1, all);
        } else if (cmd == "bulk") {
            int n, len;
            in >> n >> len;
            std::string one(static_cast<size_t>(len), 'x');
            one += "\n";
            for (int i = 0; i < n; ++i) write_all(1, one);
        } else if (cmd == "sleep") {
            int ms;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (cmd == "exit") {
            int code;
            in >> code;
            return code;
        } else if (cmd == "hang") {
            for (;;) pause();
        } else if (cmd == "child" || cmd == "pid") {
            std::string path;
            in >> path;
            pid_t pid = getpid();
            if (cmd == "child") {
                pid = fork();
                if (pid == 0) {
                    for (;;) pause();
                }
            }
            std::ofstream(path) << pid;
        } else if (cmd == "onterm") {
            static std::string path;
            in >> path;
            g_term_file = path.c_str();
            ::signal(SIGTERM, on_term);
        } else if (cmd == "ignoreterm") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (cmd == "args") {
            std::string path;
            in >> path;
            char cwd[PATH_MAX];
            std::ofstream f(path);
            f << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
            for (int i = 0; i < argc; ++i) f << argv[i] << "\n";
        }
    }
    return 0;
}
