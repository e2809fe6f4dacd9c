// The settings file on Windows: where it lies, how it is opened (sharing) and replaced.
#include "base/paths.h"
#include "file_source.h"
#include "settings/replace_file.h"
#include "settings/settings_file.h"
#include "settings/settings_path.h"
#include "settings_fixtures.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace porttool::settings {
namespace {

namespace fs = std::filesystem;
using porttool::testing::crlfLines;
using porttool::testing::hexBytes;
using porttool::testing::readFile;
using porttool::testing::ScopedEnv;
using porttool::testing::TempFolder;
using porttool::testing::writeFile;
using testing::exampleState;
using testing::ExpectedCalls;
using testing::fileLines;
using testing::RecordingView;

// Runs the saving, loading, replacing and locating of the settings file against real Windows
// files. The tests work mainly in a TempFolder of their own, whose paths they pass on as UTF-8
// strings; results are judged by a RecordingView, by the file's raw bytes and by the folder's
// listing, where a forgotten temporary would show. OtherOpener plays a second program whose open
// handle gets in the way. Failures in mid-save are brought about by putting functions of the
// test's own into FileCalls, and one test starts its own executable again to have it killed while
// writing.
std::string utf8(const fs::path& path) {
  // u8string() gives UTF-8 in char8_t, which std::string doesn't take directly, so the bytes are
  // copied one by one.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Another program's handle on a file, with the access and sharing it asked for.
class OtherOpener {
 public:
  // OPEN_EXISTING creates nothing, so a missing file fails to open just as a sharing conflict
  // does. A test that means to hold the file therefore checks ok() first.
  OtherOpener(const fs::path& path, DWORD access, DWORD share)
      : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OtherOpener() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  OtherOpener(const OtherOpener&) = delete;
  OtherOpener& operator=(const OtherOpener&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// What a save of exampleState() must produce, byte for byte; several tests also write it out
// themselves as a valid file to load.
const std::string kExampleFile = crlfLines(fileLines(exampleState()));

TEST(SettingsWindowsFile, SavedExampleLoadsBackWhole) {
  TempFolder folder;
  const std::string path = utf8(folder / "porttool.cfg");
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), path));
  const std::string bytes = readFile(folder / "porttool.cfg");
  EXPECT_EQ(hexBytes(bytes), hexBytes(kExampleFile));
  // Spelled out by hand, so that a mistake in crlfLines can't hide on both sides of the comparison
  // above: TRUE and CR LF make 6 bytes, FALSE and CR LF 7, together 13.
  EXPECT_EQ(hexBytes(bytes.substr(0, 13)), "54 52 55 45 0D 0A 46 41 4C 53 45 0D 0A");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"porttool.cfg"});

  RecordingView view;
  LoadSettings(view, path);
  EXPECT_EQ(view.state(), exampleState());
}

TEST(SettingsWindowsFile, NonAsciiFolderNames) {
  TempFolder folder;
  fs::create_directory(folder.path() / u8"настройки");
  // Folder and file name both lie outside ASCII, so saving and loading must each take the path as
  // UTF-8.
  const std::string path = utf8(folder.path() / u8"настройки" / u8"порт.cfg");
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), path));
  RecordingView view;
  LoadSettings(view, path);
  EXPECT_EQ(view.state(), exampleState());
}

// Compares the calls made on the view rather than its final state, so that a needless call shows
// even if it changes nothing.
TEST(SettingsWindowsLoad, SkipsWhatCantBeReadAsTheFile) {
  TempFolder folder;
  writeFile(folder / "held.cfg", kExampleFile);
  fs::create_directory(folder / "folder.cfg");
  // Only the number list's slot 0 is selected, as with no file at all.
  const std::vector<std::string> nothingRead = ExpectedCalls().calls();

  RecordingView missing;
  LoadSettings(missing, utf8(folder / "missing.cfg"));
  EXPECT_EQ(missing.calls(), nothingRead);

  RecordingView aFolder;
  LoadSettings(aFolder, utf8(folder / "folder.cfg"));
  EXPECT_EQ(aFolder.calls(), nothingRead);

  // A program writing the file keeps others from reading it as the settings.
  {
    // This handle shares both reading and writing, so the refusal has to come from the load's own
    // open, which doesn't put up with a writer.
    OtherOpener writer(folder / "held.cfg", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer.ok());
    RecordingView view;
    LoadSettings(view, utf8(folder / "held.cfg"));
    EXPECT_EQ(view.calls(), nothingRead);
  }
  // One that only reads it does not.
  {
    // Shares reading alone: the load gets in as long as it asks for no write access.
    OtherOpener reader(folder / "held.cfg", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.ok());
    RecordingView view;
    LoadSettings(view, utf8(folder / "held.cfg"));
    EXPECT_EQ(view.state(), exampleState());
  }
}

TEST(SettingsWindowsLoad, OthersMayReadButNotWriteWhileItIsOpen) {
  TempFolder folder;
  const fs::path file = folder / "porttool.cfg";
  writeFile(file, kExampleFile);
  {
    const auto source = openFileSource(utf8(file));
    ASSERT_TRUE(source);
    // The temporary closes its handle at the end of the statement, so it can't influence the next
    // check.
    EXPECT_TRUE(OtherOpener(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).ok());
    // Differs from the line above in the access alone, which pins the refusal on the sharing the
    // source allows.
    EXPECT_FALSE(OtherOpener(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).ok());
    char buffer[8];
    EXPECT_EQ((*source)(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "TRUE");
  }
  // Closed with the source.
  EXPECT_TRUE(OtherOpener(file, GENERIC_WRITE, 0).ok());
}

TEST(SettingsWindowsSave, ReplacesTheOldFileAndKeepsItsAttributes) {
  TempFolder folder;
  const fs::path file = folder / "porttool.cfg";
  writeFile(file, "old");
  // The attribute belongs to the old file; a new file simply moved over it would come without it.
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), utf8(file)));
  EXPECT_EQ(readFile(file), kExampleFile);
  EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"porttool.cfg"});
}

TEST(SettingsWindowsSave, LeavesWhatItMayNotReplaceAsItWas) {
  TempFolder folder;
  const fs::path file = folder / "porttool.cfg";

  // A read-only file.
  writeFile(file, "old");
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), utf8(file)));
  EXPECT_EQ(readFile(file), "old");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"porttool.cfg"});
  // Cleared so that the refusals below are due to the other program's handle and not to the
  // attribute.
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));

  // A file another program has open without letting it be replaced: a writer, or a reader such
  // as a load that stopped at a bad line.
  for (const DWORD access : {DWORD{GENERIC_WRITE}, DWORD{GENERIC_READ}}) {
    // FILE_SHARE_DELETE is left out: without it Windows lets nobody delete or replace the file
    // while this handle is open.
    OtherOpener other(file, access, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), utf8(file))) << access;
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"porttool.cfg"});
  }

  // A folder in the file's place, and a folder that isn't there.
  fs::create_directory(folder / "folder.cfg");
  EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), utf8(folder / "folder.cfg")));
  EXPECT_FALSE(SaveSettings(RecordingView(exampleState()), utf8(folder / "none" / "p.cfg")));
  // Neither a temporary nor the folder "none" was made. The extra parentheses keep the macro from
  // splitting its arguments at the comma inside the braces.
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"folder.cfg", "porttool.cfg"}));
}

TEST(SettingsWindowsSave, AFailureOnTheWayLeavesTheOldFileAndNoTemporary) {
  // The short write claims 10 bytes while more than 10 are asked for, then fails. With 25 bytes to
  // go, a caller that carries on with the rest sees 10, 10, and -1 for the last 5.
  const struct {
    const char* name;
    // A member left empty keeps the ordinary call, so each case runs normally up to the step that
    // fails.
    FileCalls calls;
  } cases[] = {
      {"write", {[](int, const void*, std::size_t) -> ssize_t { return -1; }, {}, {}, {}}},
      {"short write then failure",
       {[](int, const void*, std::size_t count) -> ssize_t { return count > 10 ? 10 : -1; },
        {},
        {},
        {}}},
      {"flush", {{}, [](int) { return -1; }, {}, {}}},
      {"put in place", {{}, {}, [](const char*, const char*) { return -1; }, {}}},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that one case's leftovers can't be taken for another's.
    TempFolder folder;
    const fs::path file = folder / "porttool.cfg";
    writeFile(file, "old");
    EXPECT_FALSE(replaceFile(utf8(file), kExampleFile, c.calls)) << c.name;
    EXPECT_EQ(readFile(file), "old") << c.name;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"porttool.cfg"}) << c.name;
  }
}

TEST(SettingsWindowsSave, TheNewFileIsCompleteBeforeItTakesTheName) {
  TempFolder folder;
  const fs::path file = folder / "porttool.cfg";
  writeFile(file, "old");
  std::string seenAtRename;
  FileCalls calls;
  calls.rename = [&](const char* from, const char* to) {
    // The old file is still whole, the new one complete beside it under another name.
    seenAtRename = readFile(file);
    // `from` is UTF-8 in plain char; going through u8string makes fs::path read it as such.
    EXPECT_EQ(readFile(fs::path(std::u8string(from, from + std::strlen(from)))), kExampleFile);
    EXPECT_EQ(std::string(to), utf8(file));
    const std::wstring wideFrom = fs::path(std::u8string(from, from + std::strlen(from)));
    // The hook stands in for the rename, so it must do the move itself and answer as rename does,
    // 0 or -1. The target exists, hence MOVEFILE_REPLACE_EXISTING.
    return MoveFileExW(wideFrom.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
  };
  EXPECT_TRUE(replaceFile(utf8(file), kExampleFile, calls));
  // Also shows that the hook ran: otherwise the string would still be empty.
  EXPECT_EQ(seenAtRename, "old");
  EXPECT_EQ(readFile(file), kExampleFile);
}

TEST(SettingsWindowsSave, AProcessKilledWhileSavingLeavesNoTemporary) {
  // The child: this same test, told where to save, killed in the middle of writing.
  if (const char* target = std::getenv("PORTTOOL_TEST_KILLED_SAVE")) {
    FileCalls calls;
    // TerminateProcess runs no destructors or exit handlers, so the temporary has to vanish
    // without any help from the process's own code.
    calls.write = [](int, const void*, std::size_t) -> ssize_t {
      TerminateProcess(GetCurrentProcess(), 9);
      return -1;
    };
    replaceFile(target, kExampleFile, calls);
    ADD_FAILURE() << "still running";
    return;
  }
  TempFolder folder;
  const fs::path file = folder / "porttool.cfg";
  writeFile(file, "old");
  // Must be set before the child starts: it inherits this environment, and the variable is what
  // sends it into the branch above.
  ScopedEnv env("PORTTOOL_TEST_KILLED_SAVE", utf8(file));
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // The quotes allow for spaces in the path. The filter repeats this test's name and must change
  // with it, or the child won't run the test.
  std::wstring command =
      L"\"" + std::wstring(self) +
      L"\" --gtest_filter=SettingsWindowsSave.AProcessKilledWhileSavingLeavesNoTemporary";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
  // constant.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &child));
  // The exit code means something only once the child has ended; the limit of 60 s keeps a stuck
  // child from hanging the run.
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // A googletest run ends with 0 or 1 by itself, so 9 proves that the child died inside the write.
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(readFile(file), "old");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"porttool.cfg"});
}

TEST(SettingsWindowsPath, ExtensionReplacedByCfg) {
  // Only a dot in the last part of the path starts an extension, and a backslash, a slash or the
  // drive's colon ends the part before. Tools.old\terminal thus gains .cfg, while terminal.new.exe
  // loses just .exe.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Tools\\terminal.exe", "C:\\Tools\\terminal.cfg"},
      {"C:\\Tools\\terminal.new.exe", "C:\\Tools\\terminal.new.cfg"},
      {"C:\\Tools.old\\terminal", "C:\\Tools.old\\terminal.cfg"},
      {"C:\\Tools.old/terminal", "C:\\Tools.old/terminal.cfg"},
      {"C:terminal.exe", "C:terminal.cfg"},
      {"C:tools.old", "C:tools.cfg"},
      {"\\\\server\\share.x\\porttool.exe", "\\\\server\\share.x\\porttool.cfg"},
  };
  for (const auto& [exe, cfg] : cases) EXPECT_EQ(besideExecutable(exe), cfg) << exe;
  EXPECT_EQ(joinPath("C:\\Users\\ann\\AppData\\Roaming\\", "Porttool"),
            "C:\\Users\\ann\\AppData\\Roaming\\Porttool");
}

TEST(SettingsWindowsPath, ACopyInAFolderItsUserMayWriteKeepsThemBesideItself) {
  TempFolder folder;
  const std::string exe = utf8(folder / "porttool.exe");
  // No porttool.exe exists here: the answer depends on the folder, not on the program file.
  const SettingsLocation location = settingsLocation(exe);
  EXPECT_EQ(location.path, utf8(folder / "porttool.cfg"));
  EXPECT_FALSE(location.perUser);
  // Finding out left nothing behind.
  EXPECT_TRUE(folder.entries().empty());
  // False here isn't a failure to create something: a location beside the program has no folder of
  // its own to make.
  EXPECT_FALSE(makeSettingsFolder(location));
}

TEST(SettingsWindowsPath, ACopyWhereItsUserCantWriteKeepsThemInAppData) {
  TempFolder folder;
  const fs::path appData = folder / "Roaming";
  fs::create_directory(appData);
  ScopedEnv env("APPDATA", utf8(appData));
  // Nobody may make files in the system's process folder; a folder that isn't there is no more
  // writable.
  for (const char* exe : {"Z:\\proc\\porttool.exe", "Q:\\no\\such\\folder\\porttool.exe"}) {
    const SettingsLocation location = settingsLocation(exe);
    EXPECT_EQ(location.path, utf8(appData / "Porttool" / "porttool.cfg")) << exe;
    EXPECT_TRUE(location.perUser) << exe;
  }
  const SettingsLocation location = settingsLocation("Z:\\proc\\porttool.exe");
  // Working out the location creates nothing; that is left to makeSettingsFolder, which has to
  // come before the save, as SaveSettings fails in a missing folder.
  EXPECT_FALSE(fs::exists(appData / "Porttool"));
  ASSERT_TRUE(makeSettingsFolder(location));
  EXPECT_TRUE(fs::is_directory(appData / "Porttool"));
  // A folder that is already there counts as success, so the call may be repeated.
  EXPECT_TRUE(makeSettingsFolder(location));
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), location.path));
  EXPECT_EQ(readFile(appData / "Porttool" / "porttool.cfg"), kExampleFile);
}

TEST(SettingsWindowsPath, AnInstalledCopyKeepsThemInAppDataThoughItsFolderIsWritable) {
  // The per-user install: a folder of the user's own, with the installer's marker beside the
  // program. Only a file is the marker.
  TempFolder folder;
  const fs::path appData = folder / "Roaming";
  fs::create_directory(appData);
  ScopedEnv env("APPDATA", utf8(appData));
  const fs::path programs = folder / "Programs" / "Porttool";
  fs::create_directories(programs);
  const std::string exe = utf8(programs / "porttool.exe");

  fs::create_directory(programs / std::string(kInstalledMarker));
  EXPECT_EQ(settingsLocation(exe).path, utf8(programs / "porttool.cfg"));
  EXPECT_FALSE(settingsLocation(exe).perUser);
  // The folder has to go before a file can take the same name.
  fs::remove(programs / std::string(kInstalledMarker));

  // An empty file will do: its presence decides, not its content.
  writeFile(programs / std::string(kInstalledMarker), "");
  const SettingsLocation location = settingsLocation(exe);
  EXPECT_EQ(location.path, utf8(appData / "Porttool" / "porttool.cfg"));
  EXPECT_TRUE(location.perUser);
  ASSERT_TRUE(makeSettingsFolder(location));
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), location.path));
  EXPECT_EQ(readFile(appData / "Porttool" / "porttool.cfg"), kExampleFile);
  EXPECT_FALSE(fs::exists(programs / "porttool.cfg"));
}

TEST(SettingsWindowsPath, AppDataItselfIsNotMade) {
  TempFolder folder;
  // An absolute path that doesn't exist is still used for the location, but makeSettingsFolder
  // adds just the Porttool level and won't create the parent.
  ScopedEnv env("APPDATA", utf8(folder / "missing"));
  const SettingsLocation location = settingsLocation("Z:\\proc\\porttool.exe");
  EXPECT_TRUE(location.perUser);
  EXPECT_FALSE(makeSettingsFolder(location));
  EXPECT_TRUE(folder.entries().empty());
}

TEST(SettingsWindowsPath, WithoutAnAbsoluteAppDataTheShellsFolderServes) {
  // A relative path would lead to a different place with each current folder, so it isn't used.
  ScopedEnv env("APPDATA", "relative");
  const SettingsLocation location = settingsLocation("Z:\\proc\\porttool.exe");
  EXPECT_TRUE(location.perUser);
  // Guards the index below. The real folder differs from user to user, so only the path's shape is
  // checked, and nothing is created there.
  ASSERT_GT(location.path.size(), 3u);
  EXPECT_EQ(location.path[1], ':');
  EXPECT_TRUE(location.path.ends_with("\\Porttool\\porttool.cfg")) << location.path;
}

}  // namespace
}  // namespace porttool::settings
