// Operations return a value or an error text; there are no error codes.
// TRY unwraps a Result or returns its error from the enclosing function, so
// the happy path reads straight down.
#pragma once

#include <expected>
#include <string>
#include <utility>

template <class T>
using Result = std::expected<T, std::string>;

// Builds the error side of a Result: `return fail("cannot delete the last board");`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

#define TRY(expr)                                                       \
    __extension__({                                                     \
        auto&& try_r_ = (expr);                                         \
        if (!try_r_) return std::unexpected(std::move(try_r_).error()); \
        std::move(try_r_).value();                                      \
    })
