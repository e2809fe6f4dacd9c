#pragma once

#include "settings/settings_file.h"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace porttool::settings::testing {

// What the window would hold: the four boxes, both lists with their selected rows and edit texts.
struct ViewState {
  std::array<bool, 4> switches{};
  std::vector<std::string> numberSlots = std::vector<std::string>(kNumberSlots);
  std::vector<std::string> characterSlots = std::vector<std::string>(kCharacterSlots);
  int numberSelected = -1;
  int characterSelected = -1;
  std::string numberEdit;
  std::string characterEdit;
  bool operator==(const ViewState&) const = default;
};

// Stands in for the window: keeps the state as the boxes would (replacing the selected row's text
// takes the selection away; a row out of range selects none) and records every call, in order, as
// a short text such as "switch RTSBox on", "slot Number 3 'abc'" or "select Character 1".
class RecordingView final : public SettingsView {
 public:
  RecordingView() = default;
  explicit RecordingView(ViewState state) : state_(std::move(state)) {}

  bool switchOn(Switch which) const override;
  void setSwitch(Switch which, bool on) override;
  int slotCount(List list) const override;
  std::string slot(List list, int row) const override;
  void replaceSlot(List list, int row, const std::string& text) override;
  int selected(List list) const override;
  void setSelected(List list, int row) override;
  // Reads the bytes as Latin-1, so a test can tell the shown text from the raw bytes.
  std::string displayText(const std::string& bytes) const override;

  const ViewState& state() const { return state_; }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  std::vector<std::string>& slots(List list);
  const std::vector<std::string>& slots(List list) const;

  ViewState state_;
  std::vector<std::string> calls_;
};

// The calls LoadSettings is expected to make, built up in file order. It starts with the
// selection of the number list's slot 0 that comes before the file is looked at.
class ExpectedCalls {
 public:
  ExpectedCalls();
  ExpectedCalls& switches(bool hexed, bool aks, bool rts, bool dtr);
  // The list's slots from `texts`, the rest empty.
  ExpectedCalls& slots(List list, std::vector<std::string> texts = {});
  ExpectedCalls& select(List list, int row);
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  std::vector<std::string> calls_;
};

// The 56 lines of a complete file with these contents.
std::vector<std::string> fileLines(const ViewState& state);

// A test name for a parameter's text: letters and digits as they are, any other byte as "_"
// and two hex digits, the empty text as "empty".
std::string paramName(std::string_view text);

// "0644" and the like.
std::string octal(unsigned mode);

// Runs `check` in a child process as an ordinary user and tells whether it held there. As root,
// which reads and writes whatever it likes, the child first hands `folder` (and what is in it) to
// the user nobody and becomes that user; anyone else runs it as themselves. `check` reports what
// went wrong on standard error.
bool holdsForAnOrdinaryUser(const std::filesystem::path& folder,
                            const std::function<bool()>& check);

// The example run: HEX and DTR on; $AA $01, 16 32 48, $55 1 2 sent; ATZ, ATI sent; ATZ picked.
ViewState exampleState();

}  // namespace porttool::settings::testing
