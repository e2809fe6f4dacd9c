#include "settings/settings_file.h"
#include "settings/settings_reader.h"
#include "settings_fixtures.h"
#include "support/bytes.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace porttool::settings {
namespace {

using porttool::testing::crlfLines;
using porttool::testing::readFile;
using porttool::testing::TempFolder;
using porttool::testing::writeFile;
using testing::fileLines;
using testing::ViewState;

// The fixture's view does not keep the "Record capture" switch; this one keeps only it, with
// empty lists, as a window would.
class RecordView final : public SettingsView {
 public:
  bool switchOn(Switch) const override { return false; }
  void setSwitch(Switch, bool) override {}
  int slotCount(List list) const override { return list == List::Number ? 20 : 30; }
  std::string slot(List list, int row) const override {
    return list == List::Character && row == 2 ? std::string("AT\r") : std::string();
  }
  void replaceSlot(List, int, const std::string&) override {}
  int selected(List) const override { return -1; }
  void setSelected(List, int) override {}
  std::string displayText(const std::string& bytes) const override { return bytes; }
  bool recordCapture() const override { return record; }
  void setRecordCapture(bool on) override {
    record = on;
    ++sets;
  }
  bool showTimes() const override { return times; }
  void setShowTimes(bool on) override { times = on; }
  std::optional<std::uint64_t> captureKeep() const override { return keep; }
  void setCaptureKeep(std::optional<std::uint64_t> bytes) override { keep = bytes; }
  bool record = true;
  bool times = false;
  std::optional<std::uint64_t> keep;
  int sets = 0;
};

TEST(SettingsShowTimes, WrittenOnlyWhenOnBehindTheCaptureSwitchAndReadBack) {
  TempFolder folder;
  const auto path = (folder / "porttool.cfg").string();
  RecordView plain;
  const std::string defaults = formatSettings(plain);
  EXPECT_EQ(defaults.find("TIMES"), std::string::npos);
  const std::string head = defaults.substr(0, defaults.find("C2="));
  const std::string exact = defaults.substr(defaults.find("C2="));
  const struct {
    bool record, times;
    std::string file;
  } cases[] = {
      {true, false, defaults},
      {true, true, head + "TIMES=TRUE\r\n" + exact},
      {false, true, head + "RECORD=FALSE\r\nTIMES=TRUE\r\n" + exact},
      {false, false, head + "RECORD=FALSE\r\n" + exact},
  };
  for (const auto& c : cases) {
    RecordView view;
    view.record = c.record;
    view.times = c.times;
    ASSERT_TRUE(SaveSettings(view, path));
    EXPECT_EQ(readFile(path), c.file);
    RecordView loaded;
    loaded.times = !c.times;
    LoadSettings(loaded, path);
    EXPECT_EQ(loaded.record, c.record);
    EXPECT_EQ(loaded.times, c.times);
  }
}

TEST(SettingsCaptureKeep, WrittenOnlyWhenSetBehindTheSwitchesAndReadBack) {
  TempFolder folder;
  const auto path = (folder / "porttool.cfg").string();
  RecordView plain;
  const std::string defaults = formatSettings(plain);
  EXPECT_EQ(defaults.find("KEEP"), std::string::npos);
  const std::string head = defaults.substr(0, defaults.find("C2="));
  const std::string exact = defaults.substr(defaults.find("C2="));
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const struct {
    bool record, times;
    std::optional<std::uint64_t> keep;
    std::string file;
  } cases[] = {
      {true, false, 2 * kGiB, head + "CAPTURE_KEEP=2G\r\n" + exact},
      {true, false, 0, head + "CAPTURE_KEEP=0\r\n" + exact},
      {true, true, 1536 * (kGiB >> 10), head + "TIMES=TRUE\r\nCAPTURE_KEEP=1536M\r\n" + exact},
      {false, false, 123456789, head + "RECORD=FALSE\r\nCAPTURE_KEEP=123456789\r\n" + exact},
      {false, true, kGiB << 10, head + "RECORD=FALSE\r\nTIMES=TRUE\r\nCAPTURE_KEEP=1T\r\n" + exact},
      {false, true, std::nullopt, head + "RECORD=FALSE\r\nTIMES=TRUE\r\n" + exact},
  };
  for (const auto& c : cases) {
    RecordView view;
    view.record = c.record;
    view.times = c.times;
    view.keep = c.keep;
    ASSERT_TRUE(SaveSettings(view, path));
    EXPECT_EQ(readFile(path), c.file);
    RecordView loaded;
    loaded.keep = 7;
    LoadSettings(loaded, path);
    EXPECT_EQ(loaded.record, c.record);
    EXPECT_EQ(loaded.times, c.times);
    EXPECT_EQ(loaded.keep, c.keep);
    EXPECT_EQ(formatSettings(loaded), c.file);
  }
  // Written by hand: any size parseByteSize reads; one it doesn't leaves the program's rule, and
  // the slots' exact bytes behind it are still read.
  const struct {
    std::string line;
    std::optional<std::uint64_t> keep;
  } hand[] = {{"CAPTURE_KEEP=500MiB", 500 * (kGiB >> 10)},
              {"CAPTURE_KEEP=3g", 3 * kGiB},
              {"CAPTURE_KEEP=lots", std::nullopt},
              {"CAPTURE_KEEP=", std::nullopt},
              {"capture_keep=2G", std::nullopt}};
  for (const auto& c : hand) {
    writeFile(path, head + c.line + "\r\n" + exact);
    RecordView loaded;
    LoadSettings(loaded, path);
    EXPECT_EQ(loaded.keep, c.keep) << c.line;
    EXPECT_TRUE(loaded.record);
  }
}

TEST(SettingsRecordCapture, WrittenOnlyWhenOffAndReadBack) {
  TempFolder folder;
  const auto path = (folder / "porttool.cfg").string();
  // On, the default: the file is what it has always been.
  RecordView on;
  const std::string defaults = formatSettings(on);
  EXPECT_EQ(defaults.find("RECORD"), std::string::npos);
  // Off: one line behind line 56, ahead of the slots' exact bytes.
  RecordView off;
  off.record = false;
  ASSERT_TRUE(SaveSettings(off, path));
  const std::string saved = readFile(path);
  EXPECT_EQ(saved, defaults.substr(0, defaults.find("C2=")) + "RECORD=FALSE\r\n" +
                       defaults.substr(defaults.find("C2=")));
  RecordView loaded;
  LoadSettings(loaded, path);
  EXPECT_FALSE(loaded.record);
  EXPECT_EQ(loaded.sets, 1);
  // And back on: the line goes again.
  loaded.record = true;
  ASSERT_TRUE(SaveSettings(loaded, path));
  EXPECT_EQ(readFile(path), defaults);
}

TEST(SettingsRecordCapture, FilesFromBeforeLoadAsTheyDidWithRecordingOn) {
  TempFolder folder;
  const auto path = (folder / "porttool.cfg").string();
  const std::vector<std::string> lines = fileLines(ViewState());
  const std::vector<std::string> cases = {
      crlfLines(lines),                                // the 56 lines alone
      crlfLines(lines) + "anything\r\nelse\r\n",       // a tail of anything
      crlfLines({lines.begin(), lines.begin() + 25}),  // the number list only
  };
  for (const std::string& bytes : cases) {
    writeFile(path, bytes);
    RecordView view;
    view.record = false;
    view.keep = 5;
    LoadSettings(view, path);
    EXPECT_TRUE(view.record);
    EXPECT_EQ(view.keep, std::nullopt);
  }
  // Without a file nothing is set: the window's own default stays.
  RecordView none;
  none.record = false;
  LoadSettings(none, (folder / "missing.cfg").string());
  EXPECT_FALSE(none.record);
  EXPECT_EQ(none.sets, 0);
}

}  // namespace
}  // namespace porttool::settings
