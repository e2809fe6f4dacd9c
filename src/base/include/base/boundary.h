#pragma once

// The one place where an exception ends: the window's handlers, the feed and the log box all run
// their work through runGuarded, so each of them catches the same things and says the same.
#include <cstdio>

namespace porttool {

// The operator's text for the exception being handled: its message, the system's own text for
// no memory, "Unexpected error" for anything that is no std::exception. Only in a catch block.
const char* currentErrorText() noexcept;

// Runs `body`; whatever it throws ends here and its text goes to `report`. What `report` throws
// in turn goes to standard error. Whether `body` ran to its end.
template <typename Body, typename Report>
bool runGuarded(Body&& body, Report&& report) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    try {
      report(currentErrorText());
    } catch (...) {
      std::fputs("porttool: an error could not be reported\n", stderr);
    }
    return false;
  }
}

}  // namespace porttool
