#pragma once

#include <string>

#include "kavrel/model/proxy.hpp"

namespace kavrel::model {

// "{server with ASCII letters lowered}|{port}|{compact protocol JSON}". Feeds a stored hash: never change.
std::string dedupe_key(const Proxy& p);
// "{scheme word} {address}", e.g. "https [2001:db8::1]:443".
std::string default_name(const Proxy& p);
// "{server}:{port}", the server in brackets when it holds a colon.
std::string address(const Proxy& p);

}  // namespace kavrel::model
