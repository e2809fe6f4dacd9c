#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::testing {

// A fresh folder under the temporary directory, removed with everything in it (write bits
// restored first).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Names of the entries, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// A file's bytes, all of them; throws when it can't be read.
std::string readFile(const std::filesystem::path& path);
// Makes or replaces a file with `bytes`; throws when it can't be written.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace porttool::testing
