// The one way an operation reports an expected failure: a value, or the reason it could not.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace dunvik {

// Why something could not be done, worded for the player ("No such file or directory").
struct Failure {
    std::string reason;
};

template <typename T = std::monostate>
class [[nodiscard]] Result {
public:
    Result() : state_(T{}) {}
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    T& value() { return std::get<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    // Why it failed; empty when ok().
    const std::string& reason() const {
        static const std::string kNone;
        return ok() ? kNone : std::get<Failure>(state_).reason;
    }

private:
    std::variant<T, Failure> state_;
};

// Done, or the reason it was not.
using Status = Result<>;

}  // namespace dunvik
