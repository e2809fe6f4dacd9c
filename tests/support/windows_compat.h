#pragma once
// The few POSIX calls that the tests use, on the Windows C runtime. Given to every test source
// of a Windows build (force-included), so the tests read the same on both systems.
#ifdef _WIN32

#include <direct.h>
#include <stdlib.h>

#include <cstring>
#include <random>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

// Replaces the trailing XXXXXX and creates the folder; the template back, or nullptr.
inline char* mkdtemp(char* name) {
  const std::size_t length = std::strlen(name);
  if (length < 6 || std::strcmp(name + length - 6, "XXXXXX") != 0) return nullptr;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = length - 6; i < length; ++i) name[i] = kDigits[random() % 36];
    if (_mkdir(name) == 0) return name;
  }
  return nullptr;
}

#endif
