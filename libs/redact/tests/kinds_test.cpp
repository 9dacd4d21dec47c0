// The masker knows every kind of protocol: it names the secret fields of each, and a kind it does not know
// finds no overload to fall back on, so std::visit over a protocol with a tenth kind does not compile.
#include <gtest/gtest.h>

#include <type_traits>
#include <variant>

#include "../src/secret_fields.hpp"
#include "kavrel/redact/redact.hpp"

namespace kavrel::redact {
namespace {

using detail::SecretFields;

template <class Variant>
struct NamesEveryKind;
template <class... Kinds>
struct NamesEveryKind<std::variant<Kinds...>>
    : std::bool_constant<(std::is_invocable_v<SecretFields, const Kinds&> && ...)> {};

// A kind the model does not have yet.
struct TenthKind {
    std::string password;
};

static_assert(NamesEveryKind<model::Protocol>::value, "every kind of protocol names its secret fields");
static_assert(!std::is_invocable_v<SecretFields, const TenthKind&>,
              "a kind whose secret fields are not named must not compile");
static_assert(!NamesEveryKind<std::variant<model::protocol::Trojan, TenthKind>>::value);

TEST(SecretFields, TrojanNamesItsPassword) {
    model::Protocol trojan = model::protocol::Trojan{"hunter2-long", {}, {}};
    EXPECT_EQ(secrets(trojan), std::vector<std::string>{"hunter2-long"});
}

}  // namespace
}  // namespace kavrel::redact
