// The encrypted backup container: its exact bytes, every opening error in its order, and the file reader.
#include "kavrel/core/backup/container.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core {
namespace {

constexpr std::string_view kDoc = R"({"format":"zevrin-kavrel-backup","version":1})";
const std::string kPassword = "mật khẩu sao lưu";

BackupSalt fixed_salt() {
    BackupSalt s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(i);
    return s;
}
BackupNonce fixed_nonce() {
    BackupNonce n{};
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<unsigned char>(0xA0 + i);
    return n;
}

std::string fixed_container() {
    auto sealed = seal_backup_with(kDoc, kPassword, fixed_salt(), fixed_nonce());
    EXPECT_TRUE(sealed.has_value());
    return sealed.value_or("");
}

std::string with_u32(std::string bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return bytes;
}

std::string error_text(const std::expected<std::string, BackupError>& r) {
    return r ? "ok: " + *r : backup_error_text(r.error());
}

TEST(BackupContainer, OurWriterLaysOutTheHeaderAndAnIndependentOpenerReadsIt) {
    std::string c = fixed_container();
    ASSERT_EQ(c.size(), 77 + kDoc.size());
    const unsigned char header[21] = {'Z',  'E',  'V', 'R', 'I', 'N', 'B', 'K', 1, 0x00, 0x00,
                                      0x01, 0x00, 3,   0,   0,   0,   1,   0,   0, 0};
    EXPECT_EQ(c.substr(0, 21), std::string(reinterpret_cast<const char*>(header), 21));
    auto salt = fixed_salt();
    auto nonce = fixed_nonce();
    EXPECT_EQ(c.substr(21, 16), std::string(salt.begin(), salt.end()));
    EXPECT_EQ(c.substr(37, 24), std::string(nonce.begin(), nonce.end()));

    // Key and decryption straight from libargon2 and libsodium, the whole header as associated data.
    unsigned char key[32];
    ASSERT_EQ(argon2id_hash_raw(3, 65536, 1, kPassword.data(), kPassword.size(), salt.data(), salt.size(),
                                key, sizeof key),
              ARGON2_OK);
    std::string plain(kDoc.size(), '\0');
    unsigned long long len = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                  reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr,
                  reinterpret_cast<const unsigned char*>(c.data() + 61), c.size() - 61,
                  reinterpret_cast<const unsigned char*>(c.data()), 61, nonce.data(), key),
              0);
    EXPECT_EQ(plain, kDoc);
    EXPECT_EQ(error_text(decode_backup_bytes(c, kPassword)), "ok: " + std::string(kDoc));

    // Fresh salt and nonce each time; both open.
    auto a = seal_backup(kDoc, kPassword), b = seal_backup(kDoc, kPassword);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(error_text(decode_backup_bytes(*a, kPassword)), "ok: " + std::string(kDoc));
}

TEST(BackupContainer, OpeningErrorsComeInTheirOrder) {
    const std::string c = fixed_container();
    const std::string magic(kBackupMagic);
    const std::string corrupt = "Tệp sao lưu hỏng, không đọc được";
    const std::string need = "Tệp sao lưu có mật khẩu: hãy nhập mật khẩu sao lưu";
    const std::string wrong = "Sai mật khẩu sao lưu, hoặc tệp đã bị sửa / hỏng";
    std::string len76 = magic + '\x01' + std::string(67, '\0');
    len76 = with_u32(with_u32(with_u32(len76, 9, 64), 13, 1), 17, 1);
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> password;
        std::string want;
    };
    const Case cases[] = {
        {"empty gives an empty document", "", kPassword, "ok: "},
        {"plain bytes pass, password ignored", "{\"a\":1}", kPassword, "ok: {\"a\":1}"},
        {"seven bytes of the magic are plain", magic.substr(0, 7), std::nullopt, "ok: " + magic.substr(0, 7)},
        {"the magic alone", magic, kPassword, corrupt},
        {"newer format before the length test", magic + '\x02', kPassword,
         "Tệp sao lưu do bản app mới hơn tạo (định dạng 2): hãy cập nhật app"},
        {"format 0", magic + '\x00', kPassword, corrupt},
        {"76 bytes", len76, kPassword, corrupt},
        {"77 bytes are judged by the tag", len76 + '\0', kPassword, wrong},
        {"memory 262145", with_u32(c, 9, 262145), std::nullopt, corrupt},
        {"passes 17", with_u32(c, 13, 17), std::nullopt, corrupt},
        {"lanes 9", with_u32(c, 17, 9), std::nullopt, corrupt},
        {"lanes 0", with_u32(c, 17, 0), std::nullopt, corrupt},
        {"passes 0", with_u32(c, 13, 0), std::nullopt, corrupt},
        {"no password", c, std::nullopt, need},
        {"empty password", c, "", need},
        {"memory below 8 per lane, no password", with_u32(with_u32(c, 9, 15), 17, 2), std::nullopt, need},
        {"memory below 8 per lane, password", with_u32(with_u32(c, 9, 15), 17, 2), kPassword, corrupt},
        {"in-range parameter changed", with_u32(c, 13, 2), kPassword, wrong},
        {"memory at its bound is tried", with_u32(c, 9, 262144), "x", wrong},
        {"wrong password", c, "mat khau sao luu", wrong},
        {"password with a trailing blank", c, kPassword + " ", wrong},
    };
    for (const auto& k : cases)
        EXPECT_EQ(error_text(decode_backup_bytes(k.bytes, k.password)), k.want) << k.name;

    // A flipped bit at both ends of the salt, nonce, ciphertext and tag (each test costs one key derivation).
    const std::size_t n = c.size() - 77;
    for (std::size_t i : {21ul, 36ul, 37ul, 60ul, 61ul, 60 + n, 61 + n, c.size() - 1}) {
        std::string flipped = c;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        EXPECT_EQ(error_text(decode_backup_bytes(flipped, kPassword)), wrong) << "byte " << i;
    }
    std::string changed_magic = c;
    changed_magic[0] = 'z';
    EXPECT_EQ(error_text(decode_backup_bytes(changed_magic, kPassword)), "ok: " + changed_magic);
    std::string big((1 << 20) + 1, ' ');
    EXPECT_EQ(error_text(decode_backup_bytes(big, kPassword, 1 << 20)), "Tệp quá lớn (tối đa 1 MB)");
}

TEST(BackupContainer, TheReaderRefusesFilesOverItsLimit) {
    testkit::TempDir dir;
    auto sized = [&](std::string name, std::uintmax_t size) {
        std::ofstream(dir / name).put('{');
        std::filesystem::resize_file(dir / name, size);
        return dir / name;
    };
    constexpr std::size_t kFifty = 52'428'800;
    auto at_limit = read_backup_file(sized("limit", kFifty), kFifty);
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->size(), kFifty);
    auto over = read_backup_file(sized("over", kFifty + 1), kFifty);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(backup_error_text(over.error()), "Tệp quá lớn (tối đa 50 MB)");

    // The limit in force follows the store: a file past 50 MiB is read, one past the limit refused from its
    // size before a byte is read.
    auto past_fifty = read_backup_file(sized("past-fifty", kFifty + 1));
    ASSERT_TRUE(past_fifty.has_value());
    EXPECT_EQ(past_fifty->size(), kFifty + 1);
    auto past_limit = read_backup_file(sized("past-limit", kBackupMaxBytes + 1));
    ASSERT_FALSE(past_limit.has_value());
    EXPECT_EQ(backup_error_text(past_limit.error()), "Tệp quá lớn (tối đa 1465 MB)");
    auto missing = read_backup_file(dir / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(backup_error_text(missing.error()),
              "Không mở được tệp: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kavrel::core
