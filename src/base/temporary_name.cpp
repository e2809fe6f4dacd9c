#include "base/temporary_name.h"

#include <chrono>
#include <random>

namespace porttool {

namespace {

constexpr std::string_view kSuffixDigits =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kSuffixLength = 8;

}  // namespace

std::string temporaryPrefix(std::string_view name) {
  return "." + std::string(name.substr(0, kTemporaryNameKept)) + ".";
}

std::string temporarySuffix() {
  std::uint64_t seed = 0;
  try {
    std::random_device random;
    seed = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  } catch (...) {
    // Uniqueness, not secrecy, is what counts: creating the file new guards against a clash,
    // and the clock differs from one try to the next.
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
           0x9E3779B97F4A7C15ull;
  }
  std::mt19937_64 mix(seed);
  std::string out;
  for (std::size_t i = 0; i < kSuffixLength; ++i)
    out += kSuffixDigits[mix() % kSuffixDigits.size()];
  return out;
}

bool isTemporaryName(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kSuffixLength || !entry.starts_with(prefix)) return false;
  return entry.substr(prefix.size()).find_first_not_of(kSuffixDigits) == std::string_view::npos;
}

}  // namespace porttool
