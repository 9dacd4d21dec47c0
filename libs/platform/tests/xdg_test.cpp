#include "kavrel/platform/xdg.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kavrel::platform {
namespace {

// Sets or clears an environment variable for one case and puts the old value back.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Xdg, FoldersFollowTheBaseDirectoryRules) {
    using O = std::optional<std::string>;
    struct Case {
        std::string name;
        O home, data_home, config_home;
        O data, config;
    };
    const Case cases[] = {
        {"defaults", "/home/u", std::nullopt, std::nullopt, "/home/u/.local/share/vn.telmor.kavrel",
         "/home/u/.config/vn.telmor.kavrel"},
        {"variables", "/home/u", "/x/data", "/x/conf", "/x/data/vn.telmor.kavrel",
         "/x/conf/vn.telmor.kavrel"},
        {"relative values are ignored", "/home/u", "file:rel", "rel", "/home/u/.local/share/vn.telmor.kavrel",
         "/home/u/.config/vn.telmor.kavrel"},
        {"no home", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"relative home", "home", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EnvVar home("HOME", c.home), data("XDG_DATA_HOME", c.data_home),
            conf("XDG_CONFIG_HOME", c.config_home);
        auto d = data_dir();
        auto k = config_dir();
        EXPECT_EQ(d ? O(d->string()) : O(), c.data) << c.name;
        EXPECT_EQ(k ? O(k->string()) : O(), c.config) << c.name;
        auto key = seal_key_file();
        EXPECT_EQ(key ? O(key->string()) : O(), c.config ? O(*c.config + "/seal.key") : O()) << c.name;
        auto values = system_proxy_values_file();
        EXPECT_EQ(values ? O(values->string()) : O(),
                  c.config ? O(*c.config + "/internet-settings.json") : O())
            << c.name;
    }
}

}  // namespace
}  // namespace kavrel::platform
