#pragma once

#include <stdexcept>
#include <string>

namespace porttool {

// A failure that the operator sees: the message is the system's own text (UTF-8), shown in the
// error box by the handler boundary. Derived kinds exist only where a caller must tell them apart.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that is not an integer text.
class ConvertError : public Error {
 public:
  using Error::Error;
};

}  // namespace porttool
