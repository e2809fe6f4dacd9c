/*
 * Records environment variables on construction and restores them on destruction, keeping unset
 * distinct from empty.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

#include <cstdlib>

namespace porttool::testing {
namespace {

void setOrUnset(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace

EnvGuard::EnvGuard(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) setOrUnset(name, value);
}

// The guard is built before the body runs, so it saves the old value.
ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : guard_({name}) {
  setOrUnset(name, value);
}

}  // namespace porttool::testing
