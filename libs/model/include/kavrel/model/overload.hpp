#pragma once

namespace kavrel::model {

// One lambda per alternative for std::visit: a kind without its lambda does not compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

}  // namespace kavrel::model
