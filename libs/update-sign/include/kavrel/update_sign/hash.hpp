#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kavrel::update_sign {

// Exactly 64 characters of "0"-"9" and "a"-"f"; upper-case digits are not accepted.
bool is_sha256_hex(std::string_view text);

// Lower-case hex, two characters per byte.
std::string hex(std::span<const std::uint8_t> bytes);

// An open file descriptor that closes itself.
class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

  private:
    int fd_ = -1;
};

// SHA-256 (lower-case hex) of everything read from the file until its end; the file is closed on every path.
std::expected<std::string, std::error_code> sha256_reader(OwnedFd file);

}  // namespace kavrel::update_sign
