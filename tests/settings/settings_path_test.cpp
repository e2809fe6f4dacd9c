#include "settings/settings_path.h"
#include "settings/posix/settings_place.h"
#include "settings/settings_file.h"
#include "settings_fixtures.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace porttool::settings {
namespace {

namespace fs = std::filesystem;
using porttool::testing::crlfLines;
using porttool::testing::readFile;
using porttool::testing::ScopedEnv;
using porttool::testing::TempFolder;
using porttool::testing::writeFile;
using testing::exampleState;
using testing::fileLines;
using testing::RecordingView;

// --- Beside the executable -------------------------------------------------------------------

struct PathCase {
  std::string executable;
  std::string settings;
};

// googletest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << testing::paramName(c.executable);
}

class SettingsPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPath, ExtensionReplacedByCfg) {
  EXPECT_EQ(besideExecutable(GetParam().executable), GetParam().settings);
}

// A dot counts as the start of the extension when no slash or colon follows it, and the last such
// dot wins: "porttool.new.bin" keeps ".new", while the dots in "/opt/tools.old/porttool" and
// "x.y:z" stay and ".cfg" is appended. An empty name after the last slash still yields ".cfg".
INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsPath,
    ::testing::Values(PathCase{"/usr/local/bin/porttool", "/usr/local/bin/porttool.cfg"},
                      PathCase{"/opt/tools.old/porttool", "/opt/tools.old/porttool.cfg"},
                      PathCase{"/opt/tools/porttool.new.bin", "/opt/tools/porttool.new.cfg"},
                      PathCase{"a.b/c.d.e", "a.b/c.d.cfg"}, PathCase{"x:y", "x:y.cfg"},
                      PathCase{"x.y:z", "x.y:z.cfg"}, PathCase{"/p/tool.", "/p/tool.cfg"},
                      PathCase{"/p/.tool", "/p/.cfg"}, PathCase{"/p/dir/", "/p/dir/.cfg"},
                      PathCase{"tool", "tool.cfg"}, PathCase{"", ".cfg"},
                      // Bytes of a UTF-8 name are never taken for the marks.
                      PathCase{"/p/\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82.x",
                               "/p/\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82.cfg"}));

// --- Installed or not: the rule --------------------------------------------------------------

struct PlaceCase {
  // Becomes the test's name suffix through the generator at the end of the table, so it must be
  // unique and hold just letters, digits or underscores.
  const char* name;
  SettingsPlace place;
  // An empty path with perUser true stands for an installed copy that has no usable folder to keep
  // settings in.
  SettingsLocation expected;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsPlaceRule : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SettingsPlaceRule, Location) {
  const SettingsLocation got = settingsLocationFor(GetParam().place);
  EXPECT_EQ(got.path, GetParam().expected.path);
  EXPECT_EQ(got.perUser, GetParam().expected.perUser);
}

// The values of a place are, in order, the executable, whether it is installed, XDG_CONFIG_HOME
// and HOME. An installed copy takes an absolute XDG_CONFIG_HOME first, then an absolute HOME with
// ".config" added, and otherwise gets no path; it does not fall back to the executable's folder.
INSTANTIATE_TEST_SUITE_P(
    Places, SettingsPlaceRule,
    ::testing::Values(
        // A copy that is not installed ignores the user's folders.
        PlaceCase{"BuildTree",
                  {"/src/porttool/build/default/bin/porttool", false, "/tmp/x", "/home/ann"},
                  {"/src/porttool/build/default/bin/porttool.cfg", false}},
        PlaceCase{"CopiedByHand",
                  {"/usr/local/bin/porttool", false, "", "/home/ann"},
                  {"/usr/local/bin/porttool.cfg", false}},
        PlaceCase{"InstalledWithXdg",
                  {"/usr/bin/porttool", true, "/tmp/cfg", "/home/ann"},
                  {"/tmp/cfg/porttool/porttool.cfg", true}},
        PlaceCase{"InstalledXdgTrailingSlashes",
                  {"/usr/bin/porttool", true, "/tmp/cfg//", "/home/ann"},
                  {"/tmp/cfg/porttool/porttool.cfg", true}},
        PlaceCase{"InstalledWithHomeOnly",
                  {"/usr/bin/porttool", true, "", "/home/ann"},
                  {"/home/ann/.config/porttool/porttool.cfg", true}},
        // Root is a user like any other: its own folder, never the system's.
        PlaceCase{"InstalledRunByRoot",
                  {"/usr/bin/porttool", true, "", "/root"},
                  {"/root/.config/porttool/porttool.cfg", true}},
        PlaceCase{"InstalledHomeIsRoot",
                  {"/usr/bin/porttool", true, "", "/"},
                  {"/.config/porttool/porttool.cfg", true}},
        // The base directory rules ignore a relative XDG_CONFIG_HOME.
        PlaceCase{"InstalledRelativeXdg",
                  {"/usr/local/bin/porttool", true, "cfg", "/home/ann"},
                  {"/home/ann/.config/porttool/porttool.cfg", true}},
        PlaceCase{"InstalledNoHome", {"/usr/bin/porttool", true, "", ""}, {"", true}},
        PlaceCase{"InstalledRelativeHome", {"/usr/bin/porttool", true, "", "ann"}, {"", true}}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// The file name passed in matters just for an installed copy. The portable one still derives its
// name from the executable, so "chooser.cfg" is ignored and "porttool-chooser.cfg" results.
TEST(SettingsPlaceName, PerUserNameIsTheCallersOwn) {
  const SettingsPlace installed{"/usr/bin/porttool-chooser", true, "/c", "/h"};
  EXPECT_EQ(settingsLocationFor(installed, "chooser.cfg").path, "/c/porttool/chooser.cfg");
  const SettingsPlace portable{"/opt/p/porttool-chooser", false, "/c", "/h"};
  EXPECT_EQ(settingsLocationFor(portable, "chooser.cfg").path, "/opt/p/porttool-chooser.cfg");
}

struct MarkerCase {
  std::string executable;
  std::string marker;
};

void PrintTo(const MarkerCase& c, std::ostream* os) {
  *os << testing::paramName(c.executable);
}

class InstallMarker : public ::testing::TestWithParam<MarkerCase> {};

// The result is compared as text and none of these paths has to exist. The ".." is folded away:
// from "/usr/bin" it leaves "/usr", and from "/" it stays at "/", which gives
// "/share/porttool/installed".
TEST_P(InstallMarker, FoundRelativeToTheExecutablesFolder) {
  EXPECT_EQ(installMarkerFor(GetParam().executable, "../share/porttool/installed"),
            GetParam().marker);
}

INSTANTIATE_TEST_SUITE_P(
    Executables, InstallMarker,
    ::testing::Values(
        MarkerCase{"/usr/bin/porttool", "/usr/share/porttool/installed"},
        MarkerCase{"/home/ann/.local/bin/porttool", "/home/ann/.local/share/porttool/installed"},
        MarkerCase{"/tmp/root/usr/local/bin/porttool",
                   "/tmp/root/usr/local/share/porttool/installed"},
        MarkerCase{"/porttool", "/share/porttool/installed"},
        // Nothing to go by: never taken as installed by a marker near the working folder.
        MarkerCase{"porttool", ""}, MarkerCase{"bin/porttool", ""}, MarkerCase{"", ""}));

// --- On disk ---------------------------------------------------------------------------------

// An install tree with the executable at <prefix>/bin/porttool, with or without the marker the
// install rules put beside it.
struct Tree {
  // The members below have their initializers run before this body, so bin and executable are
  // already usable here.
  explicit Tree(bool marked) {
    fs::create_directories(bin);
    writeFile(executable, "");
    if (marked) {
      // The path comes from the same two functions the lookup relies on, so the tree follows along
      // if the marker's place changes.
      const fs::path marker =
          fs::path(installMarkerFor(executable.string(), installedMarkerFromBin()));
      fs::create_directories(marker.parent_path());
      writeFile(marker, "");
    }
  }
  // Must stay the first member: bin is built from root and executable from bin, and members are
  // initialized in the order of declaration.
  TempFolder root;
  fs::path bin = root / "prefix" / "bin";
  fs::path executable = bin / "porttool";
};

TEST(SettingsLocationOnDisk, MarkerMakesItPerUser) {
  Tree tree(true);
  // This folder is not created, and the path below is expected all the same: choosing a location
  // does not depend on the folder being there.
  ScopedEnv xdg("XDG_CONFIG_HOME", (tree.root / "cfg").string());
  const SettingsLocation got = settingsLocation(tree.executable.string());
  EXPECT_TRUE(got.perUser);
  EXPECT_EQ(got.path, (tree.root / "cfg" / "porttool" / "porttool.cfg").string());
}

TEST(SettingsLocationOnDisk, HomeServesWithoutXdg) {
  Tree tree(true);
  // With no value here HOME decides; a value inherited from the session running the tests would
  // otherwise win over it.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", tree.root.path().string());
  EXPECT_EQ(settingsLocation(tree.executable.string()).path,
            (tree.root / ".config" / "porttool" / "porttool.cfg").string());
}

TEST(SettingsLocationOnDisk, WithoutMarkerBesideItself) {
  Tree tree(false);
  // Set although it must not be used: a copy without the marker stays beside its executable even
  // when a per-user folder is on offer.
  ScopedEnv xdg("XDG_CONFIG_HOME", (tree.root / "cfg").string());
  const SettingsLocation got = settingsLocation(tree.executable.string());
  EXPECT_FALSE(got.perUser);
  EXPECT_EQ(got.path, (tree.bin / "porttool.cfg").string());
}

TEST(SettingsLocationOnDisk, FolderWhereTheMarkerShouldBeIsNoMarker) {
  Tree tree(false);
  // Creates a directory at the exact path of the marker, so a check for mere existence would
  // wrongly report an installed copy.
  fs::create_directories(installMarkerFor(tree.executable.string(), installedMarkerFromBin()));
  EXPECT_FALSE(settingsLocation(tree.executable.string()).perUser);
}

// Gives the permission bits, with setuid, setgid and sticky, and drops the file type: 040700 for a
// directory becomes 0700. A path that can't be read gives 0, so a missing folder fails the
// comparisons below instead of passing by chance.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Two levels are missing below an existing home, and both must end up 0700. Folders made with the
// usual 0777 under a umask of 022 would show 0755 here.
TEST(SettingsFolder, MissingPerUserFoldersAreMadeOwnerOnlyThenSaved) {
  TempFolder home;
  const SettingsLocation location =
      settingsLocationFor({"/usr/bin/porttool", true, "", home.path().string()});
  ASSERT_TRUE(makeSettingsFolder(location));
  EXPECT_EQ(modeOf(home / ".config"), 0700u);
  EXPECT_EQ(modeOf(home / ".config" / "porttool"), 0700u);
  ASSERT_TRUE(SaveSettings(RecordingView(exampleState()), location.path));
  EXPECT_EQ(readFile(location.path), crlfLines(fileLines(exampleState())));
}

TEST(SettingsFolder, ExistingFoldersKeepTheirModes) {
  TempFolder home;
  // The modes are set by chmod after creation because the umask affects what create_directories
  // leaves. They differ from each other and from 0700, so a change to either folder shows up.
  fs::create_directories(home / ".config" / "porttool");
  ::chmod((home / ".config").c_str(), 0755);
  ::chmod((home / ".config" / "porttool").c_str(), 0750);
  EXPECT_TRUE(
      makeSettingsFolder({(home / ".config" / "porttool" / "porttool.cfg").string(), true}));
  EXPECT_EQ(modeOf(home / ".config"), 0755u);
  EXPECT_EQ(modeOf(home / ".config" / "porttool"), 0750u);
}

// The home itself is a precondition, not something to create. The empty root proves that no part
// of the path was made before the failure was reported.
TEST(SettingsFolder, MissingHomeIsNotMade) {
  TempFolder root;
  const fs::path home = root / "nonexistent";
  EXPECT_FALSE(
      makeSettingsFolder(settingsLocationFor({"/usr/bin/porttool", true, "", home.string()})));
  EXPECT_TRUE(fs::is_empty(root.path()));
}

// A plain file holds the name ".config", so the folder can't be made; the call must report that
// and keep the file's content.
TEST(SettingsFolder, FileInTheWayIsLeftAlone) {
  TempFolder home;
  writeFile(home / ".config", "not a folder");
  EXPECT_FALSE(makeSettingsFolder(
      settingsLocationFor({"/usr/bin/porttool", true, "", home.path().string()})));
  EXPECT_EQ(readFile(home / ".config"), "not a folder");
}

TEST(SettingsFolder, BesideTheExecutableNothingIsMade) {
  TempFolder root;
  // With perUser false the missing parent folder "gone" is reported as a failure rather than
  // created.
  EXPECT_FALSE(makeSettingsFolder({(root / "gone" / "porttool.cfg").string(), false}));
  EXPECT_TRUE(fs::is_empty(root.path()));
}

}  // namespace
}  // namespace porttool::settings
