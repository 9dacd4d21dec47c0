// Small rules the backup commands share: wiping secrets, the proposed file name, the dialog language and the
// file name shown back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/secret.hpp"
#include "kavrel/core/ui_language.hpp"

namespace kavrel::core {
namespace {

TEST(Secrets, WipingZeroesTheWholeAllocation) {
    std::string text(200, 's');
    text.resize(3);  // the spare capacity still holds the old bytes
    const char* data = text.data();
    std::size_t capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), data) << "wiped in place";
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << i;

    std::string small = "1234";  // held inside the string object
    wipe(small);
    for (std::size_t i = 0; i < small.capacity(); ++i) ASSERT_EQ(small.data()[i], '\0') << i;

    std::vector<unsigned char> bytes(64, 0xAB);
    const unsigned char* raw = bytes.data();
    wipe(bytes);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST(BackupNames, DefaultNameCarriesTheUtcDate) {
    // 2026-12-01 17:30 UTC is 00:30 on 2 December at UTC+7: the name keeps the UTC day.
    EXPECT_EQ(default_backup_name(1796146200, true), "zevrin-kavrel-2026-12-01.pxbak");
    EXPECT_EQ(default_backup_name(0, false), "zevrin-kavrel-1970-01-01.json");
    EXPECT_EQ(default_backup_name(951782400, false), "zevrin-kavrel-2000-02-29.json");
}

TEST(BackupNames, FileNamesAreShownAsText) {
    EXPECT_EQ(file_name_text("/tmp/a/b.pxbak"), "b.pxbak");
    EXPECT_EQ(file_name_text("/tmp/bản sao.json"), "bản sao.json");
    EXPECT_EQ(file_name_text("/tmp/x\xFFy"), "x\xEF\xBF\xBDy");
    // A cut-off character is one character that cannot be shown: one U+FFFD.
    EXPECT_EQ(file_name_text("/tmp/x\xE2\x82y"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(file_name_text("/tmp/"), "");
}

TEST(BackupNames, DialogLanguage) {
    struct Case {
        const char* language;  // LANGUAGE, with the other variables cleared
        const char* lang;      // LANG
        std::string setting;
        bool vietnamese;
    };
    const Case cases[] = {
        {"", "vi_VN.UTF-8", "auto", true}, {"", "en_US.UTF-8", "auto", false},
        {"vi:en", "en_US", "auto", true},  {"en:vi", "vi_VN", "auto", false},
        {"", "vi_VN", "en", false},        {"", "en_US", "vi", true},
        {"", "", "auto", false},           {"", "vi_VN", "VI", false},
    };
    for (const auto& c : cases) {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANGUAGE", c.language, 1);
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(uses_vietnamese(c.setting), c.vietnamese)
            << c.language << " " << c.lang << " " << c.setting;
    }
    ::unsetenv("LANGUAGE");
    ::unsetenv("LANG");
}

}  // namespace
}  // namespace kavrel::core
