#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace porttool::testing {

// Puts the named environment variables back as they were when it came, set or unset, once it
// goes: for a test that sets them as it likes meanwhile.
class EnvGuard {
 public:
  explicit EnvGuard(const std::vector<std::string>& names);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets an environment variable to `value`, or unsets it (std::nullopt), for its own life.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);

 private:
  EnvGuard guard_;
};

}  // namespace porttool::testing
