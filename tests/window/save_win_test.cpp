// Saving the log on Windows: UTF-8 paths with the system's separators, the file's sharing, and
// what is refused.
#include "log/log_file.h"
#include "log/receive_log.h"
#include "window/save_dialog.h"

#include "base/error.h"
#include "support/bytes.h"
#include "support/error_message.h"
#include "support/files.h"
#include "support/log_files.h"
#include "support/modal_watcher.h"
#include "support/rule_cases.h"
#include "text/file_name.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include <windows.h>

#include <filesystem>

namespace porttool::log {
namespace {

namespace fs = std::filesystem;
using porttool::testing::hexBytes;
using porttool::testing::messageOf;
using porttool::testing::ModalWatcher;
using porttool::testing::readFile;
using porttool::testing::saveLog;
using porttool::testing::saveLogFile;
using porttool::testing::writeFile;
using testing::charItems;
using testing::hexItems;
using window::configureSaveDialog;
using window::runSaveDialog;
using testing::operator+;

// Follows one save on Windows from the path the dialog returns to the bytes on disk. Paths travel
// as UTF-8 strings, and the two helpers turn them back into file system paths, so a test can
// prepare and read files whose names hold Cyrillic letters. The fixture gives each test a scratch
// folder of its own. The tests then check the exact bytes written, which targets are refused, and
// that the old content lasts until the new file is closed.
fs::path fromUtf8(const std::string& path) {
  // The char8_t string makes the path decode these bytes as UTF-8; from a plain std::string
  // Windows would take them in the active code page and miss the file.
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string fileBytes(const std::string& path) {
  return readFile(fromUtf8(path));
}

class ReceiveSaveWindows : public ::testing::Test {
 protected:
  // A path in the scratch folder, as the dialog gives it: UTF-8, backslashes.
  std::string path(const QString& name) const { return pathFromText(folder.filePath(name)); }

  QTemporaryDir folder;
};

TEST_F(ReceiveSaveWindows, TheDialogsPathsAreUtf8WithBackslashesAndSaveThere) {
  const std::string file = path(QStringLiteral("прием лог.txt"));
  EXPECT_EQ(file.find('/'), std::string::npos) << file;
  // The bytes are "прием" in UTF-8, two per letter: D0 BF is "п", D1 80 is "р".
  EXPECT_NE(file.find("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB5\xD0\xBC"), std::string::npos) << file;
  EXPECT_EQ(pathToText(file), QDir::toNativeSeparators(folder.filePath("прием лог.txt")));

  ReceiveLog log;
  log.SetText("");
  // Hex items are stored as digits, 0x41 giving "41,", while character items go out as the raw
  // byte and a comma. The length 4 is given because the literal starts with a NUL. A text mode
  // write would show here as an extra 0D before the 0A.
  log.AppendToLog(hexItems({0x41, 0x0D}) + charItems(std::string_view("\0\r\n\xFF", 4)));
  saveLog(log, file);
  EXPECT_EQ(hexBytes(fileBytes(file)), "34 31 2C 30 44 2C 00 2C 0D 2C 0A 2C FF 2C");
  // Looked up by Qt's UTF-16 name, without fromUtf8, so a wrong decoding shared by the save and
  // the helper can't pass unnoticed.
  EXPECT_TRUE(fs::exists(fs::path(folder.filePath("прием лог.txt").toStdWString())));
}

TEST_F(ReceiveSaveWindows, AnExistingFileIsReplaced) {
  const std::string file = path(QStringLiteral("old.txt"));
  // Far longer than the five bytes saved next, so an old tail left in place would show.
  writeFile(fromUtf8(file), std::string(1000, 'z'));
  saveLogFile(file, "41,\r\n");
  EXPECT_EQ(fileBytes(file), "41,\r\n");
  saveLogFile(file, "");
  EXPECT_EQ(fileBytes(file), "");
}

TEST_F(ReceiveSaveWindows, WhatIsNoFileItMayWriteIsCannotCreateFile) {
  const std::string readOnly = path(QStringLiteral("read-only.txt"));
  writeFile(fromUtf8(readOnly), "keep");
  ASSERT_TRUE(SetFileAttributesW(fromUtf8(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string aFolder = path(QStringLiteral("folder"));
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder")));
  const std::string held = path(QStringLiteral("held.txt"));
  writeFile(fromUtf8(held), "held");
  // Another program writing it and letting others only read.
  const HANDLE writer = CreateFileW(fromUtf8(held).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without the held handle the "held.txt" case would test nothing, so the test stops here.
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);

  // The targets also include a file in a folder that doesn't exist and device names, which Windows
  // can open for writing although nothing would be kept.
  for (const std::string& target :
       {readOnly, aFolder, held, path(QStringLiteral("none/log.txt")), std::string("NUL"),
        std::string("\\\\.\\NUL"), std::string("CON")}) {
    EXPECT_EQ(messageOf([&] { saveLogFile(target, "41,"); }), "Cannot create file " + target);
  }
  // The handle doesn't share deletion, so the scratch folder could not be removed while it is
  // open.
  CloseHandle(writer);
  EXPECT_EQ(fileBytes(readOnly), "keep");
  EXPECT_EQ(fileBytes(held), "held");
  // Windows refuses to delete a read-only file, so the attribute comes off before the folder is
  // cleaned up.
  SetFileAttributesW(fromUtf8(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(ReceiveSaveWindows, TheOldFileStaysReadableUntilTheNewOneIsComplete) {
  const std::string file = path(QStringLiteral("log.txt"));
  writeFile(fromUtf8(file), "old");
  {
    LogFile out(file);
    out.write("41,");
    // The new text is already written but not closed, and the name must still give the old
    // content; close() is what puts the new file in place.
    EXPECT_EQ(fileBytes(file), "old");
    out.close();
  }
  EXPECT_EQ(fileBytes(file), "41,");
  // A save dropped before it is closed leaves the old file, and nothing beside it.
  {
    LogFile out(file);
    out.write("42,");
  }
  EXPECT_EQ(fileBytes(file), "41,");
  // Hidden and system entries are listed too, so a leftover working file can't escape the check.
  EXPECT_EQ(QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList({QStringLiteral("log.txt")}));
}

TEST_F(ReceiveSaveWindows, TheDialogGivesWhatWasTypedAsASystemPath) {
  QFileDialog dialog;
  configureSaveDialog(dialog);
  ModalWatcher watcher;
  const QString typed = folder.filePath(QStringLiteral("лог"));  // forward slashes, no suffix
  watcher.onDialog = [&](QWidget* modal) {
    auto* d = qobject_cast<QFileDialog*>(modal);
    if (!d) return;
    if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(typed);
    // accept() is protected in QFileDialog but public in QDialog, hence the cast.
    static_cast<QDialog*>(d)->accept();
  };
  const std::string chosen = runSaveDialog(dialog, {});
  // The typed name has no extension, so the dialog's default suffix turns "лог" into "лог.TXT".
  EXPECT_EQ(chosen, pathFromText(typed + ".TXT"));
  EXPECT_EQ(chosen.find('/'), std::string::npos) << chosen;
  saveLogFile(chosen, "41,");
  EXPECT_EQ(fileBytes(chosen), "41,");

  // Offered again at the next showing, in its own folder.
  QString offered;
  watcher.onDialog = [&](QWidget* modal) {
    auto* d = qobject_cast<QFileDialog*>(modal);
    if (!d) return;
    if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      offered = name->text();
    d->reject();
  };
  // The path chosen before is passed in as the last one; the handler notes the offered name and
  // cancels, which gives an empty result.
  EXPECT_EQ(runSaveDialog(dialog, chosen), "");
  EXPECT_EQ(offered, QStringLiteral("лог.TXT"));
}

}  // namespace
}  // namespace porttool::log
