#pragma once

#include <string>

namespace kavrel::runner {

// 16 fresh bytes from the system's random source as 32 lower-case hex digits. A failing source is
// unrecoverable: the process aborts with "bộ sinh số ngẫu nhiên của hệ điều hành".
std::string random_secret();

}  // namespace kavrel::runner
