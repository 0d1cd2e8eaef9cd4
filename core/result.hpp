/*
 * Carries either a value or an error message out of an operation. A Failure made by fail converts
 * implicitly to a Result, so a function can return either one directly, and callers test the
 * result before reading a side. The void form keeps a flag and a message, having no value to
 * store.
 */
#pragma once
// Failures are values: an operation returns its result or a one-line message
// meant for the user. Nothing here throws.

#include <string>
#include <utility>
#include <variant>

namespace lumenrift {

struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Needs ok() to hold: std::get throws std::bad_variant_access when the other alternative is
    // stored.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    // Chosen for an expiring result, as in std::move(result).value(), so the value can be moved
    // out instead of copied.
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(state_).message; }
    Failure failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // Default construction means success, which is why `return {};` reports it.
    Result() = default;
    Result(Failure failure) : failed_(true), message_(std::move(failure.message)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return message_; }
    Failure failure() const { return Failure{message_}; }

private:
    bool failed_ = false;
    std::string message_;
};

using Status = Result<void>;

}  // namespace lumenrift
