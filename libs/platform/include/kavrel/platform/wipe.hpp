#pragma once

#include <string>
#include <vector>

namespace kavrel::platform {

// Overwrites the whole allocation of a secret text (spare capacity included) with zeros, then empties it.
void wipe(std::string& secret);
void wipe(std::vector<unsigned char>& secret);

// Wipes the text it watches when the scope ends, whatever the way out.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& secret) : secret_(secret) {}
    ~WipeOnExit() { wipe(secret_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& secret_;
};

}  // namespace kavrel::platform
