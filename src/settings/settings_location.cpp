// Where a copy keeps its settings: the rule every system shares.
#include "settings/settings_path.h"

#include "base/paths.h"

namespace porttool::settings {

std::string besideExecutable(std::string_view executablePath) {
  std::string path(executablePath);
  // Whichever mark comes last decides: "/a.b/tool" stops at the slash and becomes "/a.b/tool.cfg",
  // while "/a/tool.exe" is cut at its dot and becomes "/a/tool.cfg".
  const std::size_t mark = path.find_last_of(std::string(kFolderSeparators) + ".:");
  if (mark != std::string::npos && path[mark] == '.') path.resize(mark);
  path += ".cfg";
  return path;
}

SettingsLocation chooseSettingsLocation(bool installed, std::string_view executablePath,
                                        std::string_view userFolder, std::string_view perUserName) {
  if (!installed) return {besideExecutable(executablePath), false};
  // With no user folder the path stays empty, which makeSettingsFolder and replaceFile both
  // refuse.
  if (userFolder.empty()) return {{}, true};
  return {joinPath(userFolder, perUserName), true};
}

}  // namespace porttool::settings
