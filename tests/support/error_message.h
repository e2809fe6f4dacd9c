#pragma once

#include "base/error.h"

#include <functional>
#include <string>

namespace porttool::testing {

// The message of the Error that `run` throws, or `none` when it throws none.
inline std::string messageOf(const std::function<void()>& run,
                             const std::string& none = "(no error)") {
  try {
    run();
  } catch (const Error& e) {
    return e.what();
  }
  return none;
}

}  // namespace porttool::testing
