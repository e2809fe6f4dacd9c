// The settings fixtures that need POSIX: running a check as an ordinary user.
#include "settings_fixtures.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace porttool::settings::testing {

bool holdsForAnOrdinaryUser(const std::filesystem::path& folder,
                            const std::function<bool()>& check) {
  constexpr uid_t kNobody = 65534;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0) {
      std::error_code ec;
      // lchown changes a symbolic link itself, so a target outside the folder keeps its owner.
      bool handed = ::lchown(folder.c_str(), kNobody, kNobody) == 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        handed = handed && ::lchown(entry.path().c_str(), kNobody, kNobody) == 0;
      // Groups go first and the user id last: once setuid has given up root, the process may no
      // longer change its groups.
      if (!handed || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
          ::setuid(kNobody) != 0) {
        std::perror("becoming nobody");
        ::_exit(2);
      }
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a child killed by a signal and a nonzero exit code all count as not held.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace porttool::settings::testing
