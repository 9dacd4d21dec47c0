// The asset table of the shell's test page: lookup with its fallbacks, content types, the policy with every
// script hash, and the build tool's output against the folder it read.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kavrel/shell/assets.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exactly as stored, which both the comparison and the hash depend on.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path fixture_dir() {
    return testkit::source_dir() / "tests" / "gui" / "fixture";
}

// Walks the fixture folder and checks each file against the table, then compares the totals, so an
// entry or script hash in the table without a file behind it fails too.
TEST(Assets, EveryFileRoundTripsWithItsHash) {
    // sodium_init gives 1 when the library is already set up and a negative number only on
    // failure.
    ASSERT_GE(sodium_init(), 0);
    std::size_t files = 0;
    std::vector<std::string> hashes;
    for (const auto& e : fs::recursive_directory_iterator(fixture_dir())) {
        if (!e.is_regular_file()) continue;
        ++files;
        // The key is the path below the folder with forward slashes: assets/style.css in the
        // fixture becomes /assets/style.css.
        const std::string path = "/" + fs::relative(e.path(), fixture_dir()).generic_string();
        const AssetEntry* entry = app_assets.find(path);
        ASSERT_NE(entry, nullptr) << path;
        const std::string bytes = read_all(e.path());
        EXPECT_EQ(decompress(app_assets, *entry), bytes) << path;
        if (path.ends_with(".js")) {
            unsigned char digest[crypto_hash_sha256_BYTES];
            crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            // A SHA-256 digest of 32 bytes makes 44 base64 characters with padding, 45 with the
            // closing NUL, so 64 is enough.
            char b64[64];
            sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
            hashes.push_back("'sha256-" + std::string(b64) + "'");
        }
    }
    EXPECT_EQ(app_assets.entries.size(), files);
    ASSERT_EQ(app_assets.script_hashes.size(), hashes.size());
    for (const auto& h : hashes) {
        // 8 characters for the opening quote and sha256-, 44 of base64 and 1 closing quote make
        // 53.
        EXPECT_EQ(h.size(), 53u);
        // Searched rather than compared by position, since the directory iterator promises no
        // order.
        EXPECT_NE(std::find(app_assets.script_hashes.begin(), app_assets.script_hashes.end(), h),
                  app_assets.script_hashes.end());
    }
}

TEST(Assets, LookupFallbacksTypesAndPolicy) {
    struct Case {
        std::string request;
        std::string answered;  // empty: not found
        std::string type;
    };
    const Case cases[] = {
        {"/index.html", "/index.html", "text/html; charset=utf-8"},
        {"/index", "/index.html", "text/html; charset=utf-8"},
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"/about", "/index.html", "text/html; charset=utf-8"},
        {"/assets/nope.js", "/index.html", "text/html; charset=utf-8"},
        {"/fixture.js", "/fixture.js", "text/javascript; charset=utf-8"},
        {"/assets/style.css", "/assets/style.css", "text/css; charset=utf-8"},
        {"/../index.html", "/index.html", "text/html; charset=utf-8"},
        {"", "/index.html", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        auto served = serve(app_assets, c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.answered) << c.request;
        EXPECT_EQ(served->content_type, c.type) << c.request;
        // The policy goes with HTML answers only; a script or style sheet carries none.
        EXPECT_EQ(served->csp.has_value(), c.answered.ends_with(".html")) << c.request;
    }
    auto page = serve(app_assets, "/index.html");
    ASSERT_TRUE(page && page->csp);
    std::string want =
        "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
        "script-src 'self'";
    // The hashes follow 'self' in table order, each after one space, so the comparison below also
    // fixes their order.
    for (auto h : app_assets.script_hashes) want += " " + std::string(h);
    EXPECT_EQ(*page->csp, want);
    // Checked apart from the full text, so that a later edit of the expected policy cannot let it
    // in unnoticed.
    EXPECT_EQ(page->csp->find("unsafe-eval"), std::string::npos);
}

TEST(Assets, ContentTypesAndAnEmptyTable) {
    EXPECT_EQ(content_type_for("/flags/vn.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("/brand/x.png"), "image/png");
    EXPECT_EQ(content_type_for("/fonts/inter/a.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/licenses/LICENSE.txt"), "text/plain; charset=utf-8");
    EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
    // With no entries even the fallback page is missing, and this is where serve has nothing to
    // return.
    AssetTable empty{{}, nullptr, {}};
    EXPECT_FALSE(serve(empty, "/index.html"));
}

}  // namespace
}  // namespace kavrel::shell
