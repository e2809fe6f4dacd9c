/*
 * Finds out whether the user may read and write a device and words the advice when not.
 * accessFacts asks the system; accessAdvice works from those facts alone and returns an empty text
 * when access is allowed. The advice turns on the difference between the group database and the
 * groups this process runs with.
 */
#include "chooser/access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace porttool::chooser {

std::string accessAdvice(const AccessFacts& f) {
  if (f.allowed) return {};
  const std::string who = f.user.empty() ? "$USER" : f.user;
  std::string text = "You may not open " + f.device + ". ";
  if (f.group.empty() || !f.groupMayUse) {
    text +=
        "Only its owner may use it. Ask whoever looks after this computer to give you access "
        "(on Debian and Ubuntu, serial devices belong to the group \"dialout\").";
    return text;
  }
  // A session's groups are set at login, so a user added later is in the database but not in this
  // process; joining once more would not help.
  if (f.inGroupDatabase && !f.inGroupNow) {
    text += "You were added to the group \"" + f.group +
            "\" that may use it, but this session began before that. Log out and back in "
            "(or restart the computer), then try again.";
    return text;
  }
  text += "It may be used by the members of the group \"" + f.group +
          "\", and you are not one of them. To join it, run this in a terminal:\n\n"
          "    sudo usermod -aG " +
          f.group + " " + who +
          "\n\nthen log out and back in (the new group counts from the next login).";
  return text;
}

AccessFacts accessFacts(const std::string& device) {
  AccessFacts f;
  f.device = device;
  f.allowed = ::access(device.c_str(), R_OK | W_OK) == 0;
  std::optional<gid_t> primaryGroup;
  if (const passwd* pw = ::getpwuid(::getuid())) {
    if (pw->pw_name) f.user = pw->pw_name;
    primaryGroup = pw->pw_gid;
  }
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return f;
  // Both bits are needed: mode 0640 lets the group read but not write, so it does not count.
  f.groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  const group* gr = ::getgrgid(st.st_gid);
  if (!gr || !gr->gr_name) return f;
  f.group = gr->gr_name;
  if (gr->gr_mem) {
    for (char** m = gr->gr_mem; *m; ++m)
      if (f.user == *m) f.inGroupDatabase = true;
  }
  // The primary group comes from the passwd entry and is often not repeated in gr_mem, so the loop
  // above can miss it.
  if (primaryGroup == st.st_gid) f.inGroupDatabase = true;
  // getgroups need not report the effective group, so that one is compared by itself.
  f.inGroupNow = ::getegid() == st.st_gid;
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    if (got > 0 &&
        std::find(groups.begin(), groups.begin() + got, st.st_gid) != groups.begin() + got)
      f.inGroupNow = true;
  }
  return f;
}

}  // namespace porttool::chooser
