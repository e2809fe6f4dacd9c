/*
 * Prepares the start of porttool: picks the program, builds its two arguments and, for a candidate
 * that no name reaches yet, links one in the ports folder. That link has to exist before the
 * program starts, which looks the name up there.
 */
#include "chooser/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace porttool::chooser {

namespace {

// mkdir -p, each new folder 0700.
bool makeFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = folder.find_last_of('/');
  // Parents first, as mkdir makes one level only; "/a/b/c" recurses up to the nearest existing
  // folder.
  if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash)))
    return false;
  // EEXIST passes, so a folder another process made since the stat is no failure.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::vector<std::string> programArguments(const Candidate& candidate, const std::string& speed) {
  return {candidate.argument, speed};
}

void makePortLink(const Candidate& candidate, const std::string& portsFolder) {
  if (candidate.reach != Reach::NeedsLink) return;
  if (portsFolder.empty()) throw std::runtime_error("There is no ports folder (HOME is not set).");
  if (!makeFolders(portsFolder))
    throw std::runtime_error("Cannot create the ports folder " + portsFolder + ": " +
                             std::strerror(errno));
  const std::string link = portsFolder + "/" + candidate.portName;
  // symlink never replaces an existing entry: a name taken meanwhile throws.
  if (::symlink(candidate.linkTarget.c_str(), link.c_str()) != 0)
    throw std::runtime_error("Cannot create the link " + link + ": " + std::strerror(errno));
}

std::string programBeside(const std::string& chooserPath) {
  const std::size_t slash = chooserPath.find_last_of('/');
  if (slash != std::string::npos) {
    // "/opt/bin/porttool-chooser" gives "/opt/bin/porttool".
    const std::string beside = chooserPath.substr(0, slash + 1) + "porttool";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "porttool";
}

}  // namespace porttool::chooser
