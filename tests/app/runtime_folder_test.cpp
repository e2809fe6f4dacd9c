/*
 * Calls provideRuntimeFolder() with XDG_RUNTIME_DIR unset or preset and reads the variable back to
 * see what was chosen. The fixture points TMPDIR at a temporary folder of its own, so the expected
 * runtime folder lies inside it. The tests cover a folder that is made and then reused, a variable
 * that is already set, and entries at the expected path that must be passed over.
 */
#include "app/runtime_folder.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace porttool::app {
namespace {

using porttool::testing::ScopedEnv;

class RuntimeFolderTest : public ::testing::Test {
 protected:
  std::string temp() const { return temp_.path().toStdString(); }
  std::string expected() const {
    const passwd* entry = ::getpwuid(::geteuid());
    // A user without a passwd entry is named by the numeric id.
    return temp() + "/runtime-" + (entry ? entry->pw_name : std::to_string(::geteuid()));
  }
  std::string runtimeDir() const {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return dir ? dir : "";
  }

  // Must stay ahead of tmpdir_, which takes its path: members are built in this order and
  // destroyed in reverse.
  QTemporaryDir temp_;
  ScopedEnv tmpdir_{"TMPDIR", temp_.path().toLocal8Bit().toStdString()};
  ScopedEnv unset_{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_F(RuntimeFolderTest, MadeAsQtWouldAndNamed) {
  const mode_t old = ::umask(0777);  // the folder is 0700 whatever the umask
  provideRuntimeFolder();
  ::umask(old);
  EXPECT_EQ(runtimeDir(), expected());
  struct stat st {};
  // lstat does not follow a link, so a symlink to a folder would fail the next check.
  ASSERT_EQ(::lstat(expected().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Made once, taken again at the next start.
  ::unsetenv("XDG_RUNTIME_DIR");
  provideRuntimeFolder();
  EXPECT_EQ(runtimeDir(), expected());
}

TEST_F(RuntimeFolderTest, OneThatIsSetStays) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  provideRuntimeFolder();
  EXPECT_EQ(runtimeDir(), "/run/user/1000");
  EXPECT_FALSE(std::filesystem::exists(expected()));
}

// What Qt would not take is not named: Qt then says what is wrong with it.
TEST_F(RuntimeFolderTest, AFolderUnfitForItIsLeftToQt) {
  const std::string path = expected();
  // In turn: a folder open to others, a symlink to a folder that would itself do, and a plain
  // file.
  for (int unfit = 0; unfit < 3; ++unfit) {
    std::filesystem::remove_all(path);
    if (unfit == 0) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      // mkdir's mode is narrowed by the umask, chmod's is not.
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    } else if (unfit == 1) {
      std::filesystem::create_directory(temp() + "/real");
      ::chmod((temp() + "/real").c_str(), 0700);
      std::filesystem::create_directory_symlink(temp() + "/real", path);
    } else {
      ASSERT_EQ(::close(::creat(path.c_str(), 0600)), 0);
    }
    provideRuntimeFolder();
    EXPECT_EQ(runtimeDir(), "") << unfit;
  }
}

}  // namespace
}  // namespace porttool::app
