/*
 * Closing happens in reset alone, which the destructor and move assignment both go through.
 */
#include "kavrel/platform/owned_fd.hpp"

#include <unistd.h>

namespace kavrel::platform {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    // Without this check a self-move would close the descriptor.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    reset();
}

int OwnedFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void OwnedFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kavrel::platform
