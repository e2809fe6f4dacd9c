#include "log/log_file.h"
#include "log/receive_log.h"

#include "base/error.h"
#include "support/bytes.h"
#include "support/error_message.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/log_files.h"
#include "support/modal_watcher.h"
#include "support/rule_cases.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace porttool::log {
namespace {

using porttool::testing::FileSizeLimit;
using porttool::testing::hexBytes;
using porttool::testing::messageOf;
using porttool::testing::ModalWatcher;
using porttool::testing::readFile;
using porttool::testing::saveLog;
using porttool::testing::saveLogFile;
using porttool::testing::ScopedEnv;
using porttool::testing::writeFile;
using testing::charItems;
using testing::hexItems;

class ReceiveSave : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return folder.filePath(name).toStdString(); }

  QTemporaryDir folder;
  ReceiveLog log;
};

TEST_F(ReceiveSave, FileHoldsExactlyTheLogsText) {
  const struct {
    const char* name;
    const char* start;  // the start-up text, or empty after a clear
    std::vector<LogItem> items;
    std::string file;
  } cases[] = {
      {"one item at start-up", "\r\n", hexItems({0x41}), "34 31 2C 0D 0A"},
      {"nothing at start-up", "\r\n", {}, "0D 0A"},
      {"nothing after a clear", "", {}, ""},
      {"one item after a clear", "", hexItems({0x41}), "34 31 2C"},
      {"received CR with HEX off", "", charItems("\r"), "0D 2C"},
      {"received zero with HEX off", "", charItems(std::string_view("\0", 1)), "00 2C"},
      {"two lines", "", hexItems(testing::repeat("\x10", 21)),
       hexBytes(testing::repeat("10,", 20) + "\r\n10,")},
  };
  for (const auto& c : cases) {
    log.SetText(c.start);
    log.AppendToLog(c.items);
    const std::string file = path("log.txt");
    saveLog(log, file);
    EXPECT_EQ(hexBytes(readFile(file)), c.file) << c.name;
  }
}

TEST_F(ReceiveSave, AnExistingFileIsReplaced) {
  const std::string file = path("old.txt");
  writeFile(file, std::string(1000, 'z'));
  saveLogFile(file, "41,\r\n");
  EXPECT_EQ(readFile(file), "41,\r\n");
  saveLogFile(file, "");
  EXPECT_EQ(readFile(file), "");
}

TEST_F(ReceiveSave, NewFileGetsTheUsualPermissions) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    const mode_t old = ::umask(mask);
    const std::string file = path("perm.txt");
    std::remove(file.c_str());
    saveLogFile(file, "x");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
}

// A Unix socket bound to a path, the path's file removed again when it goes.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST_F(ReceiveSave, CannotCreateFile) {
  const std::string plain = path("plain");
  writeFile(plain, "keep");
  const std::string readOnly = path("read-only.txt");
  writeFile(readOnly, "kept too");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const std::string pipe = path("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const std::string readPipe = path("read-pipe");
  ASSERT_EQ(::mkfifo(readPipe.c_str(), 0644), 0);
  // A reader on the pipe: a writer would get through to it, and die of SIGPIPE when it goes.
  const int reader = ::open(readPipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string socketPath = path("socket");
  const BoundSocket socket(socketPath);
  ASSERT_TRUE(socket.bound());
  const std::string lockedFolder = path("locked");
  ASSERT_EQ(::mkdir(lockedFolder.c_str(), 0555), 0);
  const std::string missing = path("no-such-folder/log.txt");
  const std::string cases[] = {
      missing,                      // the folder does not exist
      folder.path().toStdString(),  // a folder, not a file
      plain + "/log.txt",           // under a file
      "/proc/porttool-log.txt",     // a file system that takes no new files, even from root
      readOnly,                     // a read-only file, also for root
      lockedFolder + "/log.txt",    // a new file in a read-only folder, also for root
      pipe,                         // a named pipe nobody reads: refused, not waited on
      readPipe,                     // a named pipe somebody reads
      socketPath,                   // a socket
      "/dev/null",                  // a device
  };
  for (const std::string& p : cases) {
    EXPECT_EQ(messageOf([&] { saveLogFile(p, "41,"); }), "Cannot create file " + p);
  }
  char buffer[16];
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "something reached the pipe's reader";
  ::close(reader);
  EXPECT_EQ(readFile(plain), "keep");
  EXPECT_EQ(readFile(readOnly), "kept too");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing)));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(lockedFolder + "/log.txt")));
  ::chmod(lockedFolder.c_str(), 0755);
}

TEST_F(ReceiveSave, AWritableFileInAReadOnlyFolderIsKept) {
  // The new file is made beside the old one and renamed over it, which takes the folder's write
  // permission: without it the old file stays as it was.
  const std::string lockedFolder = path("locked");
  ASSERT_EQ(::mkdir(lockedFolder.c_str(), 0755), 0);
  const std::string file = lockedFolder + "/log.txt";
  writeFile(file, "old text");
  ASSERT_EQ(::chmod(lockedFolder.c_str(), 0555), 0);
  EXPECT_EQ(messageOf([&] { saveLogFile(file, "41,"); }), "Cannot create file " + file);
  EXPECT_EQ(readFile(file), "old text");
  ::chmod(lockedFolder.c_str(), 0755);
}

TEST_F(ReceiveSave, AReplacementKeepsTheOldFilesBitsAndLinks) {
  const std::string file = path("kept.txt");
  writeFile(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const std::string link = path("link.txt");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  saveLogFile(link, "41,");
  EXPECT_EQ(readFile(file), "41,");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ReceiveSave, NothingIsInPlaceUntilTheFileIsClosed) {
  const std::string file = path("late.txt");
  const std::string old = path("old.txt");
  writeFile(old, "old");
  {
    LogFile fresh(file);
    LogFile replacing(old);
    fresh.write("41,");
    replacing.write("42,");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
    EXPECT_EQ(readFile(old), "old");
    fresh.close();
    // The other one is dropped unclosed, as a failed save drops its file.
  }
  EXPECT_EQ(readFile(file), "41,");
  EXPECT_EQ(readFile(old), "old");
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"late.txt", "old.txt"}));
}

TEST_F(ReceiveSave, PiecesGoOutInOrder) {
  const std::string file = path("pieces.txt");
  LogFile out(file);
  out.write("41,");
  out.write("");
  out.write("\r\n42,");
  out.close();
  EXPECT_EQ(readFile(file), "41,\r\n42,");
}

TEST_F(ReceiveSave, ALongLogStreamsOutWhole) {
  // Several of the pieces the log is written in, HEX and character items, typed text.
  log.SetText("typed\r\n");
  std::vector<LogItem> items(1'000'000);
  for (std::size_t i = 0; i < items.size(); ++i)
    items[i] = {static_cast<std::uint8_t>(i * 13), (i / 100'000) % 2 == 0};
  log.AppendToLog(items);
  const std::string file = path("big.txt");
  saveLog(log, file);
  // The items join the typed line, in front of the final break.
  std::string expected = "typed";
  int column = 5;
  for (const LogItem& item : items) {
    if (column >= 60) {
      expected += "\r\n";
      column = 0;
    }
    static const char digits[] = "0123456789ABCDEF";
    if (item.hex) {
      expected += digits[item.byte >> 4];
      expected += digits[item.byte & 15];
    } else {
      expected += static_cast<char>(item.byte);
    }
    expected += ',';
    column += item.hex ? 3 : 2;
  }
  expected += "\r\n";
  const std::string saved = readFile(file);
  EXPECT_EQ(saved.size(), expected.size());
  EXPECT_TRUE(saved == expected);
}

TEST_F(ReceiveSave, AFailedSaveLeavesTheLogAlone) {
  log.SetText("\r\n");
  log.AppendToLog(hexItems({0x41}));
  EXPECT_EQ(messageOf([&] { saveLog(log, path("no-such-folder/log.txt")); }),
            "Cannot create file " + path("no-such-folder/log.txt"));
  EXPECT_EQ(log.bytes(), "41,\r\n");
}

}  // namespace
}  // namespace porttool::log
