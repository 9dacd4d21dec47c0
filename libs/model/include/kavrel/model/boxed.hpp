#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kavrel::model {

// An optional value kept on the heap, for a large part that many records lack: each record pays one pointer
// instead of the part's full size. It reads like std::optional: it is built from anything a T is built from,
// copies are deep, `==` compares presence and then the values, and compares with a plain value as an optional
// does.
template <class T>
class Boxed {
  public:
    Boxed() noexcept = default;
    Boxed(std::nullopt_t) noexcept {}
    template <class U = T>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Boxed> &&
                 !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                 !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)
    explicit(!std::is_convertible_v<U&&, T>) Boxed(U&& value)
        : value_(std::make_unique<T>(std::forward<U>(value))) {}
    Boxed(std::optional<T> value) {
        if (value) value_ = std::make_unique<T>(std::move(*value));
    }

    Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this == &other) return *this;
        if (value_ && other.value_)
            *value_ = *other.value_;
        else
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    explicit operator bool() const noexcept { return value_ != nullptr; }
    bool has_value() const noexcept { return value_ != nullptr; }

    T& operator*() noexcept { return *value_; }
    const T& operator*() const noexcept { return *value_; }
    T* operator->() noexcept { return value_.get(); }
    const T* operator->() const noexcept { return value_.get(); }

    template <class... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() noexcept { value_.reset(); }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        if (!a || !b) return !a && !b;
        return *a == *b;
    }
    friend bool operator==(const Boxed& a, std::nullopt_t) noexcept { return !a; }
    template <class U>
        requires(!std::is_same_v<U, Boxed> && !std::is_same_v<U, std::nullopt_t> &&
                 !std::is_same_v<U, std::optional<T>>)
    friend bool operator==(const Boxed& a, const U& b) {
        return a && *a == b;
    }

  private:
    std::unique_ptr<T> value_;
};

// A value kept on the heap that is always there, for a large part every record of its kind has: `{}` builds a
// default T, as a T member would, and it is built from anything a T is built from. Copies are deep and `==`
// compares the values, with a plain value too. Only a moved-from Indirect holds nothing; it may then only be
// assigned or destroyed.
template <class T>
class Indirect {
  public:
    Indirect() : value_(std::make_unique<T>()) {}
    template <class U = T>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Indirect>)
    explicit(!std::is_convertible_v<U&&, T>) Indirect(U&& value)
        : value_(std::make_unique<T>(std::forward<U>(value))) {}

    Indirect(const Indirect& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Indirect(Indirect&&) noexcept = default;
    Indirect& operator=(const Indirect& other) {
        if (this == &other) return *this;
        if (value_ && other.value_)
            *value_ = *other.value_;
        else
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Indirect& operator=(Indirect&&) noexcept = default;
    ~Indirect() = default;

    T& operator*() noexcept { return *value_; }
    const T& operator*() const noexcept { return *value_; }
    T* operator->() noexcept { return value_.get(); }
    const T* operator->() const noexcept { return value_.get(); }

    friend bool operator==(const Indirect& a, const Indirect& b) {
        if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
        return *a.value_ == *b.value_;
    }
    template <class U>
        requires(!std::is_same_v<U, Indirect>)
    friend bool operator==(const Indirect& a, const U& b) {
        return a.value_ && *a.value_ == b;
    }

  private:
    std::unique_ptr<T> value_;
};

}  // namespace kavrel::model
