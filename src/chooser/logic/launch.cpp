/*
 * Turns a chosen candidate into what starting porttool needs: its arguments, the link that makes
 * the device reachable, and the program's path. A NeedsLink candidate has to go through
 * makePortLink before the start, as its port name leads nowhere until then.
 */
#include "chooser/launch.h"

#include "base/paths.h"
#include "base/posix/user_folders.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace porttool::chooser {

std::vector<std::string> porttoolArguments(const Candidate& candidate, const std::string& speed) {
  return {candidate.argument, speed};
}

void makePortLink(const Candidate& candidate, const std::string& portsFolder) {
  if (candidate.reach != Reach::NeedsLink) return;
  if (portsFolder.empty()) throw std::runtime_error("There is no ports folder (HOME is not set).");
  if (!makeFolders(portsFolder))
    throw std::runtime_error("Cannot create the ports folder " + portsFolder + ": " +
                             std::strerror(errno));
  const std::string link = portsFolder + "/" + candidate.portName;
  // symlink never replaces an entry: if the name was taken since the devices were listed, this
  // throws and the existing entry stays.
  if (::symlink(candidate.linkTarget.c_str(), link.c_str()) != 0)
    throw std::runtime_error("Cannot create the link " + link + ": " + std::strerror(errno));
}

std::string programBeside(const std::string& chooserPath) {
  if (const std::string folder = folderOf(chooserPath); !folder.empty()) {
    const std::string beside = joinPath(folder, "porttool");
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "porttool";
}

}  // namespace porttool::chooser
