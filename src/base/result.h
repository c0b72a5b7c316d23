#pragma once
// Results without exceptions: a value, or the error that kept it from being
// made, with the failing layer's own text, code and domain kept for the
// person or the log that needs them.
#include <expected>
#include <string>
#include <utility>

namespace vesk {

struct Error {
  std::string message;
  int code = 0;
  // Which library or layer the code belongs to ("g-io-error-quark", "x11").
  std::string domain;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// return fail("the keyring is locked");
inline std::unexpected<Error> fail(std::string message, int code = 0, std::string domain = {}) {
  return std::unexpected<Error>(Error{std::move(message), code, std::move(domain)});
}

}  // namespace vesk
