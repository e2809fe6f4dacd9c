/*
 * Checks the access help in two halves: the advice text from hand-made facts, and the facts
 * themselves from real terminal nodes. The advice tests start from one denied case and change at
 * most one field, so a failure points at that field. The last test needs root and does its work in
 * a forked child, because a process that has given up root cannot take it back for the tests after
 * it.
 */
#include "chooser/access.h"
#include "fake_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace porttool::chooser {
namespace {

using testing::FakeDev;
using ::testing::HasSubstr;
using ::testing::Not;

// The membership flags are left at their defaults, so this is a user who was never added to the
// group.
AccessFacts denied() {
  AccessFacts f;
  f.allowed = false;
  f.device = "/dev/ttyUSB0";
  f.group = "dialout";
  f.groupMayUse = true;
  f.user = "ann";
  return f;
}

TEST(AccessAdvice, NothingToSayWhenAllowed) {
  AccessFacts f = denied();
  f.allowed = true;
  EXPECT_EQ(accessAdvice(f), "");
}

TEST(AccessAdvice, NotInTheGroupSaysHowToJoin) {
  const std::string advice = accessAdvice(denied());
  EXPECT_THAT(advice, HasSubstr("You may not open /dev/ttyUSB0."));
  EXPECT_THAT(advice, HasSubstr("group \"dialout\""));
  EXPECT_THAT(advice, HasSubstr("sudo usermod -aG dialout ann"));
  EXPECT_THAT(advice, HasSubstr("log out and back in"));
}

TEST(AccessAdvice, JoinedButNotLoggedInAgain) {
  AccessFacts f = denied();
  f.inGroupDatabase = true;
  const std::string advice = accessAdvice(f);
  EXPECT_THAT(advice, HasSubstr("this session began before that"));
  // The group database already lists the user, so usermod would change nothing; only a new login
  // picks the membership up.
  EXPECT_THAT(advice, Not(HasSubstr("usermod")));
}

TEST(AccessAdvice, UnknownUserGetsTheShellsName) {
  AccessFacts f = denied();
  f.user.clear();
  EXPECT_THAT(accessAdvice(f), HasSubstr("sudo usermod -aG dialout $USER"));
}

TEST(AccessAdvice, OwnerOnlyDeviceNeedsTheAdministrator) {
  AccessFacts f = denied();
  f.groupMayUse = false;
  const std::string advice = accessAdvice(f);
  EXPECT_THAT(advice, HasSubstr("Only its owner may use it"));
  // Joining the group cannot help while the device's mode gives the group no access.
  EXPECT_THAT(advice, Not(HasSubstr("usermod")));
}

TEST(AccessFacts, ThisProcessMayUseItsOwnTerminal) {
  FakeDev fake;
  auto& pty = fake.newTerminal();
  const AccessFacts f = accessFacts(pty.slavePath());
  EXPECT_TRUE(f.allowed);
  EXPECT_EQ(f.device, pty.slavePath());
  EXPECT_FALSE(f.user.empty());
}

// Someone outside the device's group, as a real user would be: root becomes "nobody" in a
// child process and gathers the facts there about a root:dialout 0660 node.
TEST(AccessFacts, OutsiderOfTheGroupIsDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const passwd* nobody = ::getpwnam("nobody");
  const group* dialout = ::getgrnam("dialout");
  if (!nobody || !dialout) GTEST_SKIP() << "no user nobody or group dialout here";
  FakeDev fake;
  auto& pty = fake.newTerminal();
  ASSERT_EQ(::chown(pty.slavePath().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0660), 0);
  // The ids are copied out because getpwnam's result lives in static storage that a later lookup
  // may overwrite.
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const std::string path = pty.slavePath();

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    // The user id goes last: once it is changed, the process may no longer change its groups. Exit
    // status 2 makes the parent's status check fail, and _exit keeps the child from running the
    // test program's own cleanup.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const AccessFacts f = accessFacts(path);
    const std::string out = std::string(f.allowed ? "1" : "0") + (f.groupMayUse ? "1" : "0") +
                            (f.inGroupNow ? "1" : "0") + (f.inGroupDatabase ? "1" : "0") + " " +
                            f.group + " " + f.user;
    (void)!::write(pipeFds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char buf[256] = {};
  const ssize_t n = ::read(pipeFds[0], buf, sizeof buf - 1);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(n, 0);
  // The digits are allowed, groupMayUse, inGroupNow and inGroupDatabase: only the device's group
  // permission is set.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "0100 dialout nobody");
}

}  // namespace
}  // namespace porttool::chooser
