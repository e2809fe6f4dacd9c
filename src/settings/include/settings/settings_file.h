#pragma once

#include "base/error.h"
#include "base/slot_counts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace porttool::settings {

enum class Switch { Hexed, AKSbox, RTSBox, DTRbox };  // the order of lines 1-4
enum class List { Number, Character };

// What the settings file reads and writes: the window's check boxes and recent lists. Texts are
// the code page's bytes.
class SettingsView {
 public:
  virtual ~SettingsView() = default;
  virtual bool switchOn(Switch which) const = 0;
  // Changing a box runs its click handler, as a click would.
  virtual void setSwitch(Switch which, bool on) = 0;
  virtual int slotCount(List list) const = 0;
  virtual std::string slot(List list, int row) const = 0;
  virtual void replaceSlot(List list, int row, const std::string& text) = 0;
  virtual int selected(List list) const = 0;
  // A row in range becomes selected with its text as the edit text; any other number selects
  // none.
  virtual void setSelected(List list, int row) = 0;
  // A line's bytes as UTF-8 through the window's code page: the error box shows a selection
  // line that is not a number as the operator would see it in the list.
  virtual std::string displayText(const std::string& bytes) const = 0;
  // The log's "Record capture" switch, kept behind line 56 only when it is off.
  virtual bool recordCapture() const { return true; }
  virtual void setRecordCapture(bool) {}
  // The log's "Show times" switch, kept behind line 56 (behind the capture switch's line) only
  // when it is on.
  virtual bool showTimes() const { return false; }
  virtual void setShowTimes(bool) {}
  // How much the captures folder keeps, when the operator set it (none: the program's own rule),
  // kept behind line 56 (behind the two switches' lines) only when set.
  virtual std::optional<std::uint64_t> captureKeep() const { return std::nullopt; }
  virtual void setCaptureKeep(std::optional<std::uint64_t>) {}
};

// The file's shape: the four switches, the number list's slots and selected row, then the
// character list's slots and selected row.
inline constexpr int kSettingsLines = 4 + kNumberSlots + 1 + kCharacterSlots + 1;

class LineReader;

// A selection line that is not an integer text: the box says what ConvertError says; line() is
// its line in the file (25 or 56), for the terminal.
class SelectionLineError : public ConvertError {
 public:
  SelectionLineError(const ConvertError& error, int line) : ConvertError(error), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// The file's bytes for the view's state: 56 lines, each ending with CR LF. A slot holding a CR
// or a byte 26, which its line can't hold, is written with "?" in their place and its exact bytes
// follow on a line of its own behind line 56 ("C3=41545A0D0A", the list's letter, the row and
// the bytes in hex). "Record capture" switched off is one more line behind line 56,
// "RECORD=FALSE", ahead of those, "Show times" switched on one more, "TIMES=TRUE", behind
// that, and a set capture keep one more behind that ("CAPTURE_KEEP=2G"). With none of them, the
// file is those 56 lines and nothing else.
std::string formatSettings(const SettingsView& view);

// Lines 1-56 from the reader into the view, in file order: the switches, the number slots and
// selected row, and, unless the text ends right behind line 25, the character slots and selected
// row. Behind line 56 it reads only the exact bytes of slots, and only when a slot line holds a
// "?" that may stand in for them, and the line right behind line 56 for the "Record capture"
// switch (on unless it says "RECORD=FALSE"), the "Show times" one ("TIMES=TRUE", off
// otherwise) and the capture keep ("CAPTURE_KEEP=" and a size parseByteSize reads; none
// otherwise); an entry counts when its slot line is what
// formatSettings would have written for those bytes. A selection line that is not an integer text
// throws SelectionLineError with the line's display text, leaving what was set before.
void readSettings(SettingsView& view, LineReader& reader);

// Selects the number list's slot 0, then reads the file into the view (readSettings). A missing
// file, or one that can't be opened or is no regular file, is skipped silently; a read error
// counts as the end of the file at that point. A selection line that is not an integer text throws
// ConvertError, leaving what was set before; the file is closed all the same.
void LoadSettings(SettingsView& view, const std::string& path);

// Writes the 56 lines (formatSettings), replacing the file atomically: a new file in the same
// folder, flushed to disk, then renamed over the old one, which keeps its permission bits (and,
// where the system allows, its owner). A file that has no write bit or that we may not write, a
// folder likewise, a path that is no regular file, a symbolic link that leads nowhere, or any
// failure on the way leaves everything exactly as it was. A symbolic link to a file is followed:
// the file it leads to is replaced, the link stays. Returns whether the file was written; when
// it was not, `reason` (if given) gets the system's reason. Nothing is reported here.
bool SaveSettings(const SettingsView& view, const std::string& path, std::string* reason = nullptr);

}  // namespace porttool::settings
