/*
 * Runs settings saves and whole-file replacement against real folders, and checks the bytes, mode,
 * owner and leftovers on disk. SaveSettings is given a view and a path, while replaceFile is
 * called directly where a test has to swap single system calls through FileCalls. The expected
 * text comes from the same fixtures that fill the view, and a listing of the folder after the save
 * shows whether a temporary file stayed behind. Some tests change process-wide state, such as the
 * umask, the working folder or a resource limit, and put it back themselves. Kills happen in a
 * forked child, so the test program survives them.
 */
#include "settings/replace_file.h"
#include "settings/settings_file.h"
#include "settings_fixtures.h"
#include "support/bytes.h"
#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace porttool::settings {
namespace {

namespace fs = std::filesystem;
using porttool::testing::crlfLines;
using porttool::testing::hexBytes;
using porttool::testing::readFile;
using porttool::testing::TempFolder;
using porttool::testing::writeFile;
using ::testing::ElementsAre;
using testing::exampleState;
using testing::fileLines;
using testing::RecordingView;
using testing::ViewState;

// Serves both as the content on disk before a save and as the expected result of saving
// exampleState(). Where a test expects a refusal over this content, it therefore saves something
// else, or an unwanted write would leave equal bytes and go unnoticed.
const std::string kOldFile = crlfLines(fileLines(exampleState()));

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type and keeps the permission, set-id and sticky bits. A failed lstat gives 0, which
// looks the same as mode 0000, so callers also check the content.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A state whose file is some 20 KB, larger than the small file systems and limits below.
ViewState bigState() {
  // One slot of 20000 bytes carries the text past both the 4096-byte size limit and the 8 KB file
  // system used further down.
  ViewState s = exampleState();
  s.characterSlots[5] = std::string(20000, 'z');
  return s;
}

// A permission mode, shown in test names in octal.
struct Mode {
  mode_t bits;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const Mode& m, std::ostream* os) {
  *os << "mode" << testing::octal(m.bits);
}

struct UmaskCase {
  mode_t mask;
  mode_t expected;
};
void PrintTo(const UmaskCase& c, std::ostream* os) {
  *os << "umask" << testing::octal(c.mask);
}

// Sets the umask for a scope. umask() returns the previous mask, which is the one way to read it,
// so the constructor keeps that value for the destructor. The mask belongs to the whole process,
// and without the restore it would reach the tests that run later.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// --- What is written -------------------------------------------------------------------------

TEST(SettingsSave, AfterStartWithoutFileWritesTheDefaultFile) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  RecordingView view;
  LoadSettings(view, path);
  ASSERT_TRUE(SaveSettings(view, path));
  // Spells the default file out by hand instead of using the fixtures: 4 + 20 + 1 + 30 + 1 = 56
  // lines, each ended by CR LF, the last one too.
  std::string expected = "FALSE\r\nFALSE\r\nFALSE\r\nFALSE\r\n";
  for (int i = 0; i < 20; ++i) expected += "\r\n";
  expected += "0\r\n";
  for (int i = 0; i < 30; ++i) expected += "\r\n";
  expected += "-1\r\n";
  EXPECT_EQ(hexBytes(readFile(path)), hexBytes(expected));
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

TEST(SettingsSave, ReplacesALongerFileWholeAndDropsLinesBehind56) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  // The tail is far longer than the settings themselves, so writing over the old file without
  // cutting it would leave some of the 'j' bytes at the end.
  writeFile(path, kOldFile + "junk\r\n" + std::string(100000, 'j'));
  RecordingView view;
  LoadSettings(view, path);
  ASSERT_TRUE(SaveSettings(view, path));
  EXPECT_EQ(readFile(path), kOldFile);
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

TEST(SettingsSave, RelativePathIsInTheWorkingFolder) {
  TempFolder folder;
  const fs::path before = fs::current_path();
  // A bare file name has no folder part, so the save must work out for itself that the new file
  // belongs in the working folder. The old folder is restored before the first ASSERT, which could
  // otherwise leave the process inside a folder that is about to go away.
  fs::current_path(folder.path());
  const bool saved = SaveSettings(RecordingView(exampleState()), "porttool.cfg");
  fs::current_path(before);
  ASSERT_TRUE(saved);
  EXPECT_EQ(readFile(folder / "porttool.cfg"), kOldFile);
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

// --- Permissions and owner -------------------------------------------------------------------

class SettingsSaveKeepsMode : public ::testing::TestWithParam<Mode> {};

TEST_P(SettingsSaveKeepsMode, OfTheReplacedFile) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, "old");
  // chmod ignores the umask, so the file has exactly the bits of the case, whatever mask the test
  // program was started with.
  ASSERT_EQ(::chmod(path.c_str(), GetParam().bits), 0);
  UmaskGuard umask(077);  // must not narrow the old file's bits
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), path));
  EXPECT_EQ(readFile(path), kOldFile);
  EXPECT_EQ(modeOf(path), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Modes, SettingsSaveKeepsMode,
                         ::testing::Values(Mode{0600}, Mode{0640}, Mode{0604}, Mode{0644},
                                           Mode{0666}, Mode{0755}));

class SettingsSaveNewFileMode : public ::testing::TestWithParam<UmaskCase> {};

TEST_P(SettingsSaveNewFileMode, Is0666LessTheUmask) {
  const auto [mask, expected] = GetParam();
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  {
    // The inner scope ends the guard right after the save. The expected mode is 0666 with the
    // mask's bits cleared: 027 takes write from the group and everything from others, which leaves
    // 0640.
    UmaskGuard umask(mask);
    ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), path));
  }
  EXPECT_EQ(modeOf(path), expected);
}

INSTANTIATE_TEST_SUITE_P(Umasks, SettingsSaveNewFileMode,
                         ::testing::Values(UmaskCase{022, 0644}, UmaskCase{077, 0600},
                                           UmaskCase{0, 0666}, UmaskCase{027, 0640}));

TEST(SettingsSaveOwner, KeptWhenRootSaves) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, "old");
  // The two ids differ from each other, so swapping owner and group would show. A replacement by
  // rename makes a new inode owned by the saver, so the old ids have to be carried over on
  // purpose.
  ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

// --- Left alone ------------------------------------------------------------------------------

class SettingsSaveReadOnlyFile : public ::testing::TestWithParam<Mode> {};

// Renaming over a file needs write permission on its folder, not on the file, so the system alone
// would allow the replacement. The refusal has to come from the save looking at the old file
// first. Root runs these cases too, although root may write to a file of mode 0444.
TEST_P(SettingsSaveReadOnlyFile, IsLeftExactlyAsItWas) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, kOldFile);
  ASSERT_EQ(::chmod(path.c_str(), GetParam().bits), 0);
  EXPECT_FALSE(SaveSettings(RecordingView(bigState()), path));
  EXPECT_EQ(modeOf(path), GetParam().bits);
  ::chmod(path.c_str(), 0644);
  // The mode was compared before the chmod above, which is needed because an ordinary user could
  // not read back a file of mode 0000.
  EXPECT_EQ(readFile(path), kOldFile);
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Modes, SettingsSaveReadOnlyFile,
                         ::testing::Values(Mode{0444}, Mode{0400}, Mode{0555}, Mode{0440},
                                           Mode{0000}));

TEST(SettingsSaveLeavesAlone, ReadOnlyFolderWithAFile) {
  TempFolder folder;
  const auto sub = folder / "bin";
  fs::create_directory(sub);
  writeFile(sub / "porttool.cfg", kOldFile);
  // Mode 0555 still allows listing and reading, which the checks below need, but no new entry can
  // be made for a temporary file.
  ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
  EXPECT_FALSE(SaveSettings(RecordingView(bigState()), sub / "porttool.cfg"));
  EXPECT_EQ(readFile(sub / "porttool.cfg"), kOldFile);
  EXPECT_EQ(fs::directory_iterator(sub)->path().filename(), "porttool.cfg");
  // Counts the entries from the first to the default-constructed end iterator. Together with the
  // name check above, a count of 1 means the old file is all there is.
  EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);
}

TEST(SettingsSaveLeavesAlone, ReadOnlyFolderWithoutAFile) {
  TempFolder folder;
  const auto sub = folder / "bin";
  fs::create_directory(sub);
  ASSERT_EQ(::chmod(sub.c_str(), 0500), 0);
  EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), sub / "porttool.cfg"));
  EXPECT_TRUE(fs::is_empty(sub));
}

TEST(SettingsSaveLeavesAlone, FolderWhereTheFileShouldBe) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  fs::create_directory(path);
  // The file inside shows that the folder was not emptied or exchanged for another one of the same
  // name.
  writeFile(path / "inside", "x");
  EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), path));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(readFile(path / "inside"), "x");
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

TEST(SettingsSaveLeavesAlone, FifoWhereTheFileShouldBe) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  // A rename would quietly put a regular file in the FIFO's place, and a plain open for writing
  // would block, as nobody reads from it. The save has to refuse by file type before doing either.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), path));
  EXPECT_TRUE(fs::is_fifo(path));
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

TEST(SettingsSaveLeavesAlone, MissingFolder) {
  TempFolder folder;
  // The parent folder must not be created on the way, which the empty listing below confirms.
  EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), folder / "gone" / "porttool.cfg"));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(SettingsSaveLeavesAlone, EmptyPath) {
  EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), ""));
}

// --- Symbolic links --------------------------------------------------------------------------

TEST(SettingsSaveLink, ToAFileReplacesThatFileAndKeepsTheLink) {
  TempFolder folder;
  fs::create_directory(folder / "dotfiles");
  const auto real = folder / "dotfiles" / "porttool.cfg";
  writeFile(real, "old");
  ::chmod(real.c_str(), 0640);
  const auto link = folder / "porttool.cfg";
  // The relative target counts from the link's own folder, not from the working folder. Renaming
  // onto the link's path would replace the link itself, so the save has to resolve it and put the
  // new file, and its temporary, beside the real one in dotfiles.
  fs::create_symlink("dotfiles/porttool.cfg", link);
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "dotfiles/porttool.cfg");
  EXPECT_EQ(readFile(real), kOldFile);
  EXPECT_EQ(modeOf(real), 0640u);
  EXPECT_THAT(folder.entries(), ElementsAre("dotfiles", "porttool.cfg"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "dotfiles"), fs::directory_iterator()),
            1);
}

TEST(SettingsSaveLink, DanglingLinkCreatesNothing) {
  TempFolder folder;
  const auto link = folder / "porttool.cfg";
  fs::create_symlink(folder / "elsewhere.cfg", link);
  EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), link));
  EXPECT_TRUE(fs::is_symlink(link));
  // fs::exists follows links while fs::is_symlink does not, so the two checks together say that
  // the link is still there and still leads nowhere.
  EXPECT_FALSE(fs::exists(folder / "elsewhere.cfg"));
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

TEST(SettingsSaveLink, ToAReadOnlyFileLeavesItAlone) {
  TempFolder folder;
  const auto real = folder / "real.cfg";
  writeFile(real, kOldFile);
  ::chmod(real.c_str(), 0444);
  fs::create_symlink(real, folder / "porttool.cfg");
  EXPECT_FALSE(SaveSettings(RecordingView(bigState()), folder / "porttool.cfg"));
  EXPECT_EQ(readFile(real), kOldFile);
  EXPECT_TRUE(fs::is_symlink(folder / "porttool.cfg"));
}

// --- Failures midway leave the old file whole ------------------------------------------------

TEST(SettingsSaveAtomic, FileSizeLimitMidwayLeavesTheOldFile) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, kOldFile);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with EFBIG instead, and the save gets an error to handle.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards. The limit
  // and the handler go back before the checks, so that the test program's own output isn't cut off
  // by them.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = SaveSettings(RecordingView(bigState()), path);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(readFile(path), kOldFile);
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

TEST(SettingsSaveAtomic, FullFileSystemLeavesTheOldFile) {
  TempFolder folder;
  const auto small = folder / "small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  // Locals are destroyed in reverse order, so this detaches the mount before TempFolder's
  // destructor runs. MNT_DETACH takes it out of the tree even if something in it is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const auto path = small / "porttool.cfg";
  writeFile(path, kOldFile);
  EXPECT_FALSE(SaveSettings(RecordingView(bigState()), path));
  EXPECT_EQ(readFile(path), kOldFile);
  EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
  // With room enough the same file system takes the file.
  EXPECT_TRUE(SaveSettings(RecordingView(exampleState()), path));
}

// The failures no real file system produces on request, through the calls' seam.
struct InjectedFailure {
  std::string name;
  FileCalls calls;
};

// A file system without O_TMPFILE, such as NFS or FAT.
int noUnnamedFiles(const char*, mode_t) {
  // This is the error that open() gives for O_TMPFILE where the file system lacks it. With it
  // replaceFile works on a file that has a name while it is being written.
  errno = EOPNOTSUPP;
  return -1;
}

std::vector<InjectedFailure> injectedFailures() {
  // Makes a write that passes on real bytes up to a total and then fails as a full disk does. With
  // 100 allowed and nothing written yet, a call for 5000 bytes writes 100 and returns 100, and the
  // next call gets ENOSPC. The count grows by what ::write reports, not by what was asked for.
  auto failAfter = [](std::size_t allowed) {
    auto written = std::make_shared<std::size_t>(0);
    return [written, allowed](int fd, const void* buffer, std::size_t count) -> ssize_t {
      if (*written >= allowed) {
        errno = ENOSPC;
        return -1;
      }
      const std::size_t n = std::min(count, allowed - *written);
      const ssize_t done = ::write(fd, buffer, n);
      if (done > 0) *written += static_cast<std::size_t>(done);
      return done;
    };
  };
  const auto fsyncFails = [](int) {
    errno = EIO;
    return -1;
  };
  const auto renameFails = [](const char*, const char*) {
    errno = EXDEV;
    return -1;
  };
  std::vector<InjectedFailure> out(5);
  out[0].name = "WriteFailsAtOnce";
  out[0].calls.write = failAfter(0);
  out[1].name = "WriteFailsMidway";
  out[1].calls.write = failAfter(100);
  out[2].name = "WriteMakesNoProgress";
  // A write that returns 0 sets no error, so a loop that merely waits for the rest would run
  // forever. It has to count as a failure.
  out[2].calls.write = [](int, const void*, std::size_t) -> ssize_t { return 0; };
  out[3].name = "FsyncFails";
  out[3].calls.fsync = fsyncFails;
  out[4].name = "RenameFails";
  out[4].calls.rename = renameFails;
  // The same where the file system has no unnamed files and the new file is named from the
  // start.
  for (std::size_t i = 0, n = out.size(); i < n; ++i) {
    // A copy and not a reference, since push_back may move the vector's elements. The loop's bound
    // was taken beforehand, so the 5 entries become 10 and the appended ones are not doubled
    // again.
    InjectedFailure named = out[i];
    named.name = out[i].name + "Named";
    named.calls.createUnnamed = noUnnamedFiles;
    out.push_back(named);
  }
  return out;
}

void PrintTo(const InjectedFailure& f, std::ostream* os) {
  *os << f.name;
}

class SettingsSaveInjected : public ::testing::TestWithParam<InjectedFailure> {};

TEST_P(SettingsSaveInjected, LeavesTheOldFileAndNoTemporary) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, kOldFile);
  ::chmod(path.c_str(), 0640);
  // 5000 bytes are more than any byte allowance in the cases, so a limited write fails before the
  // new content is complete.
  EXPECT_FALSE(replaceFile(path, std::string(5000, 'n'), GetParam().calls));
  EXPECT_EQ(readFile(path), kOldFile);
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Failures, SettingsSaveInjected, ::testing::ValuesIn(injectedFailures()));

TEST(SettingsSaveAtomic, ShortAndInterruptedWritesAreCarriedOn) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, "old");
  int calls = 0;
  FileCalls slow;
  slow.write = [&calls](int fd, const void* buffer, std::size_t count) -> ssize_t {
    // Every third call is interrupted and the others take at most 7 bytes. The 1000 bytes of 'q'
    // alone need 143 successful calls with 71 interruptions between them, 214 in all, so the later
    // check for more than 100 calls shows that this function did the work.
    if (++calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, buffer, std::min<std::size_t>(count, 7));
  };
  const std::string bytes = kOldFile + std::string(1000, 'q');
  ASSERT_TRUE(replaceFile(path, bytes, slow));
  EXPECT_EQ(readFile(path), bytes);
  EXPECT_GT(calls, 100);
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

TEST(SettingsSaveAtomic, OldFileStaysReadableUntilTheNewOneIsComplete) {
  // A reader that opened the old file keeps seeing it whole; the new one appears by rename.
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, kOldFile);
  // The open stream holds on to the old inode. After a rename that inode lives on unchanged under
  // no name, whereas writing in place would show the new bytes here.
  std::ifstream before(path, std::ios::binary);
  ASSERT_TRUE(SaveSettings(RecordingView(bigState()), path));
  const std::string seen((std::istreambuf_iterator<char>(before)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, kOldFile);
  EXPECT_EQ(readFile(path), crlfLines(fileLines(bigState())));
}

// --- What a killed save leaves --------------------------------------------------------------

enum class Where { WhileWriting, BetweenNamingAndRenaming };

// Saves in a child process that is killed on the way; true when it died of the kill.
bool killedSave(const fs::path& path, Where where, bool unnamedFiles) {
  // The child leaves by a signal or by _exit, so it runs none of the parent's destructors or
  // GoogleTest's exit work; otherwise the copied TempFolder could act on the folder still in use.
  const pid_t child = ::fork();
  if (child == 0) {
    FileCalls calls;
    if (where == Where::WhileWriting) {
      calls.write = [](int fd, const void* buffer, std::size_t count) -> ssize_t {
        // Half of the bytes really go out first, so the kill meets a partly filled file. If that
        // write fails, exit code 2 keeps the case from passing for a kill.
        if (::write(fd, buffer, count / 2) < 0) ::_exit(2);
        ::raise(SIGKILL);
        return -1;
      };
    } else {
      // Dies in place of the rename, when the new file is complete and has its temporary name, but
      // the old file still holds the real one.
      calls.rename = [](const char*, const char*) {
        ::raise(SIGKILL);
        return -1;
      };
    }
    if (!unnamedFiles) calls.createUnnamed = noUnnamedFiles;
    replaceFile(path, std::string(200000, 'n'), calls);
    ::_exit(3);
  }
  int status = 0;
  // A failed fork gives -1, which waitpid would take to mean any child, so the sign is tested
  // first. Exit codes 2 and 3 are normal exits and make the result false.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
         WTERMSIG(status) == SIGKILL;
}

TEST(SettingsSaveKilled, WhileWritingLeavesTheOldFileAndNothingElse) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, kOldFile);
  // A file without a name disappears with its last descriptor, and the system closes those when
  // the process dies, so no clean-up code has to run.
  ASSERT_TRUE(killedSave(path, Where::WhileWriting, true));
  EXPECT_EQ(readFile(path), kOldFile);
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

// Where the new file had a name when the kill came, the next save clears it away.
struct LeftBehindCase {
  const char* name;
  Where where;
  bool unnamedFiles;
};
void PrintTo(const LeftBehindCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsSaveLeftBehind : public ::testing::TestWithParam<LeftBehindCase> {};

TEST_P(SettingsSaveLeftBehind, GoesAtTheNextSave) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, kOldFile);
  ASSERT_TRUE(killedSave(path, GetParam().where, GetParam().unnamedFiles));
  EXPECT_EQ(readFile(path), kOldFile);
  const auto left = folder.entries();
  ASSERT_EQ(left.size(), 2u);
  // '.' sorts before 'p', so the temporary file comes first. Its name is a dot, the file's name,
  // another dot and eight letters or digits, and this pattern must stay in step with what the next
  // save looks for.
  EXPECT_THAT(left[0], ::testing::MatchesRegex("\\.porttool\\.cfg\\.[0-9A-Za-z]{8}"));
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), path));
  EXPECT_THAT(folder.entries(), ElementsAre("porttool.cfg"));
}

// Writing without a name and being killed is missing here because it leaves nothing. An unnamed
// file still shows up before the rename: linking it in can't replace an existing name, so it first
// gets a temporary one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSaveLeftBehind,
    ::testing::Values(LeftBehindCase{"NamedWhileWriting", Where::WhileWriting, false},
                      LeftBehindCase{"NamedBeforeRename", Where::BetweenNamingAndRenaming, false},
                      LeftBehindCase{"UnnamedBeforeRename", Where::BetweenNamingAndRenaming, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the privilege to name an open file directly, the new file is named through /proc.
TEST(SettingsSaveLeftBehind, NoneForAnOrdinaryUserEither) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, kOldFile);
  // "Stale678" has the eight letters and digits of a real leftover, so this save must also clear
  // it away.
  writeFile(folder / ".porttool.cfg.Stale678", "x");
  EXPECT_TRUE(testing::holdsForAnOrdinaryUser(folder.path(), [&] {
    const bool saved = SaveSettings(RecordingView(bigState()), path);
    const bool whole = readFile(path) == crlfLines(fileLines(bigState()));
    const bool alone = folder.entries() == std::vector<std::string>{"porttool.cfg"};
    if (!saved || !whole || !alone)
      std::fprintf(stderr, "saved %d, whole %d, nothing else %d\n", saved, whole, alone);
    return saved && whole && alone;
  }));
}

// Only a temporary file of this very file, a regular file of ours that no running save holds,
// is taken for litter.
TEST(SettingsSaveLeftBehind, NothingElseIsTouched) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  writeFile(path, kOldFile);
  // Each name misses the pattern in one way: seven characters, nine, an underscore, another file's
  // name, no leading dot, nothing after the last dot, three characters, and no dot before the
  // ending. The last is as long as a real temporary name, so comparing lengths and the start of
  // the name is not enough.
  const std::vector<std::string> kept = {
      ".porttool.cfg.Ab3dEf9", ".porttool.cfg.Ab3dEf9h1", ".porttool.cfg.Ab3dEf_h",
      ".other.cfg.Ab3dEf9h",   "porttool.cfg.Ab3dEf9h",   ".porttool.cfg.",
      ".porttool.cfg.bak",     ".porttool.cfgAb3dEf9hX",
  };
  for (const auto& name : kept) writeFile(folder / name, "x");
  // The one entry that must go, so it is left out of the expected list. The names below end in
  // eight letters or digits as well, so their type, lock or owner has to protect them.
  writeFile(folder / ".porttool.cfg.Stale678", "x");
  fs::create_directory(folder / ".porttool.cfg.Folder78");
  writeFile(folder / "target", "t");
  fs::create_symlink(folder / "target", folder / ".porttool.cfg.Link5678");
  // One that a save under way holds.
  writeFile(folder / ".porttool.cfg.Locked78", "x");
  const int held = ::open((folder / ".porttool.cfg.Locked78").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file description, so the save's own open of this file conflicts
  // with it even within one process. The descriptor is closed only after the save, as closing it
  // releases the lock.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {".porttool.cfg.Folder78", ".porttool.cfg.Link5678",
                                   ".porttool.cfg.Locked78", "porttool.cfg", "target"});
  // Someone else's, in a folder we share.
  if (::geteuid() == 0) {
    writeFile(folder / ".porttool.cfg.Nobody78", "x");
    ASSERT_EQ(::chown((folder / ".porttool.cfg.Nobody78").c_str(), 65534, 65534), 0);
    expected.push_back(".porttool.cfg.Nobody78");
  }
  // The listing is compared in order, so the expected names have to be sorted after the root-only
  // one is added.
  std::sort(expected.begin(), expected.end());

  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), path));
  ::close(held);
  EXPECT_EQ(folder.entries(), expected);
  EXPECT_EQ(readFile(folder / "target"), "t");
}

}  // namespace
}  // namespace porttool::settings
