// Downloading and verifying a 100 MB update package from a loopback HTTPS feed (size, SHA-256, signature),
// against curl writing the same file followed by sha256sum of it. Target: within 1.3x.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/update/download.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/testkit/web.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/update_sign/hash.hpp"
#include "kavrel/update_sign/message.hpp"

namespace {

using namespace kavrel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPackageBytes = 100'000'000;
const std::string kFeedTarget = "/?r=cap-nhat&ung-dung=kavrel";
const std::string kDownloadTarget = "/?r=tai-cong-khai&ung-dung=kavrel&so=2.0.0";

std::string b64(const unsigned char* p, std::size_t n) {
    return text::encode_base64(std::span(p, n));
}

// The feed with a signed 100 MB package and a program that trusts its key.
struct Feed {
    testkit::TempDir dir{"bench-update-download"};
    testkit::TestCa ca = testkit::make_test_ca(dir / "ca");
    testkit::WebStandin web{dir / "web", "[]", &ca};
    std::shared_ptr<core::AppCore> core;
    rt::Runtime runtime;

    Feed() {
        if (sodium_init() < 0) throw std::runtime_error("sodium");
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        std::string package(kPackageBytes, '\0');
        randombytes_buf(package.data(), package.size());
        std::ofstream(dir / "package.bin", std::ios::binary) << package;
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(package.data()), package.size());
        const std::string sha = text::to_hex(digest);
        const std::string message = update_sign::signed_message_for("kavrel", "2.0.0", sha);
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk);
        auto manifest = fmt::format(
            R"({{"ungDung":"kavrel","phienBan":"2.0.0","tep":{{"url":"{}","coByte":{},"sha256":"{}","chuKy":"{}"}}}})",
            web.url(kDownloadTarget), kPackageBytes, sha, b64(sig, sizeof sig));
        web.set_routes(fmt::format(
            R"([{{"target":"{}","body":{}}},{{"target":"{}","body_file":"{}","chunk":1048576}}])",
            kFeedTarget, nlohmann::json(manifest).dump(), kDownloadTarget, (dir / "package.bin").string()));

        core::CoreConfig config;
        config.version = "1.0.0";
        config.update_url = web.url(kFeedTarget);
        config.update_key = b64(pk, sizeof pk);
        config.ca_bundle = ca.ca_cert;
        config.install_dir = dir / "install";
        config.seal_key_file = dir / "config" / "seal.key";
        std::filesystem::create_directories(config.install_dir);
        auto opened = core::AppCore::open(dir / "data", {}, std::move(config));
        if (!opened) throw std::runtime_error(opened.error());
        core = *opened;
    }

    void download() {
        auto done = runtime.block_on(core::update::download_update(*core, runtime, nullptr));
        if (!done) throw std::runtime_error(done.error());
    }

    void curl_and_sha256sum() {
        const auto out = dir / "curl.bin";
        const auto command =
            fmt::format("curl -sf --cacert '{}' -o '{}' '{}' && sha256sum '{}' > /dev/null",
                        ca.ca_cert.string(), out.string(), web.url(kDownloadTarget), out.string());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("curl or sha256sum failed");
    }
};

double seconds_of(const std::function<void()>& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The time is the program's download with its checks; curl_ms and ratio set it against curl + sha256sum,
// measured alternately so that both meet the same machine.
void BM_DownloadVerify100MB(benchmark::State& state) {
    Feed feed;
    feed.download();  // warm the page cache and the server
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t = seconds_of([&] { feed.download(); });
        state.SetIterationTime(t);
        ours += t;
        theirs += seconds_of([&] { feed.curl_and_sha256sum(); });
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["curl_ms"] = theirs / n * 1000;
    state.counters["ratio"] = ours / theirs;
    state.counters["target_ratio"] = 1.3;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_DownloadVerify100MB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
