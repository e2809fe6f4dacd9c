#include "settings/settings_file.h"

#include "base/byte_size.h"
#include "base/error.h"
#include "base/integer_text.h"
#include "file_source.h"
#include "settings/replace_file.h"
#include "settings/settings_reader.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

namespace porttool::settings {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kChecked = "TRUE";
constexpr std::string_view kUnchecked = "FALSE";
constexpr std::initializer_list<Switch> kSwitchLines = {Switch::Hexed, Switch::AKSbox,
                                                        Switch::RTSBox, Switch::DTRbox};

int listSlots(List list) {
  return list == List::Number ? kNumberSlots : kCharacterSlots;
}

// A slot line can't hold a CR (it would end the line) or a byte 26 (it would end the file). Such
// a slot is written with "?" in their place, so that the 56 lines still load anywhere, and its
// exact bytes follow behind line 56 as "<N|C><row>=<hex>", a line no reader of the 56 lines
// looks at. A file of slots without those bytes is written as it always was.
constexpr char kStandIn = '?';
constexpr char kNumberMark = 'N';
constexpr char kCharacterMark = 'C';
constexpr char kRowEnd = '=';
// Behind line 56, first, only when the switch is off.
constexpr std::string_view kRecordOff = "RECORD=FALSE";
constexpr std::string_view kTimesOn = "TIMES=TRUE";
constexpr std::string_view kCaptureKeep = "CAPTURE_KEEP=";

bool writable(std::string_view bytes) {
  return findLineStop(bytes) == std::string_view::npos;
}

std::string standIn(std::string_view bytes) {
  std::string line(bytes);
  for (char& c : line)
    if (c == '\r' || c == '\x1A') c = kStandIn;
  return line;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One slot's exact bytes, from a line behind line 56.
struct ExactSlot {
  List list;
  int row;
  std::string bytes;
};

std::optional<ExactSlot> parseExactSlot(std::string_view line) {
  if (line.size() < 3 || (line[0] != kNumberMark && line[0] != kCharacterMark)) return std::nullopt;
  const List list = line[0] == kNumberMark ? List::Number : List::Character;
  const std::size_t end = line.find(kRowEnd);
  if (end == std::string_view::npos || end < 2 || end > 3) return std::nullopt;
  int row = 0;
  for (std::size_t i = 1; i < end; ++i) {
    if (line[i] < '0' || line[i] > '9' || (i == 1 && line[i] == '0' && end > 2))
      return std::nullopt;
    row = row * 10 + (line[i] - '0');
  }
  if (row >= listSlots(list)) return std::nullopt;
  const std::string_view hex = line.substr(end + 1);
  if (hex.size() % 2 != 0) return std::nullopt;
  ExactSlot exact{list, row, std::string(hex.size() / 2, '\0')};
  for (std::size_t i = 0; i < exact.bytes.size(); ++i) {
    const int high = hexValue(hex[2 * i]);
    const int low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    exact.bytes[i] = static_cast<char>(high << 4 | low);
  }
  // Only a slot that its line could not hold is ever written here.
  if (writable(exact.bytes)) return std::nullopt;
  return exact;
}

void writeLine(std::string& out, std::string_view text) {
  out += text;
  out += kLineEnd;
}

// The list's slot lines into `out`, and the exact bytes of those that a line can't hold into
// `behind`, which goes behind line 56.
void writeSlots(std::string& out, std::string& behind, const SettingsView& view, List list) {
  const int rows = view.slotCount(list);
  for (int row = 0; row < listSlots(list); ++row) {
    const std::string text = row < rows ? view.slot(list, row) : std::string();
    if (writable(text)) {
      writeLine(out, text);
      continue;
    }
    writeLine(out, standIn(text));
    behind += list == List::Number ? kNumberMark : kCharacterMark;
    behind += std::to_string(row);
    behind += kRowEnd;
    for (unsigned char c : text) {
      behind += kHexDigits[c >> 4];
      behind += kHexDigits[c & 0xF];
    }
    behind += kLineEnd;
  }
}

constexpr int kNumberSelectionLine = 4 + kNumberSlots + 1;

// The row a selection line (line `number` of the file) names; the view decides whether it is one
// of its rows.
int selectionRow(const SettingsView& view, const std::string& line, int number) {
  if (const auto row = parseIntegerText(line)) return *row;
  // The file holds code-page bytes; the message carries the text as the operator reads it.
  const std::string shown = view.displayText(line);
  try {
    integerFromText(shown);
  } catch (const ConvertError& e) {
    throw SelectionLineError(e, number);
  }
  // Only a code page that moves the ASCII digits could make the shown text a number.
  throw SelectionLineError(ConvertError("'" + shown + "' is not a valid integer value"), number);
}

// The lines of a file as the load takes them: the 56 items, or the first 25 when the text ends
// there, with the exact bytes of slots that their lines could not hold put back.
struct FileItems {
  std::array<std::string, 4> switches;
  std::array<std::vector<std::string>, 2> slots;  // number list, character list
  std::string numberSelection;
  bool characterPart = false;
  std::string characterSelection;
  bool recordCapture = true;
  bool showTimes = false;
  std::optional<std::uint64_t> captureKeep;

  std::vector<std::string>& of(List list) { return slots[list == List::Number ? 0 : 1]; }
};

std::vector<std::string> readLines(LineReader& reader, int count) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) lines.push_back(reader.readLine());
  return lines;
}

// Lines behind line 56 are read only when a slot line may be a stand-in, so that a file with a
// long tail of anything else costs no more than its 56 lines.
void putBackExactSlots(FileItems& items, LineReader& reader) {
  const auto mayStandIn = [](const std::string& line) {
    return line.find(kStandIn) != std::string::npos;
  };
  if (reader.atEnd()) return;
  // The switch's line comes first, so one line more is all a file without stand-ins costs.
  std::string first = reader.readLine();
  if (first == kRecordOff) {
    items.recordCapture = false;
    first = reader.atEnd() ? std::string() : reader.readLine();
  }
  if (first == kTimesOn) {
    items.showTimes = true;
    first = reader.atEnd() ? std::string() : reader.readLine();
  }
  if (std::string_view(first).substr(0, kCaptureKeep.size()) == kCaptureKeep) {
    // A size that doesn't read leaves the program's own rule.
    items.captureKeep = parseByteSize(std::string_view(first).substr(kCaptureKeep.size()));
    first.clear();
  }
  if (std::none_of(items.slots[0].begin(), items.slots[0].end(), mayStandIn) &&
      std::none_of(items.slots[1].begin(), items.slots[1].end(), mayStandIn))
    return;
  for (bool pending = !first.empty(); pending || !reader.atEnd(); pending = false) {
    const auto exact = parseExactSlot(pending ? first : reader.readLine());
    if (!exact) continue;
    std::string& line = items.of(exact->list)[static_cast<std::size_t>(exact->row)];
    // A line edited by hand since the file was written wins over the bytes kept for it. Once
    // put back, the slot holds a CR or a 26, which no stand-in does: the first entry counts.
    if (line == standIn(exact->bytes)) line = exact->bytes;
  }
}

FileItems readItems(LineReader& reader) {
  FileItems items;
  for (std::string& line : items.switches) line = reader.readLine();
  items.of(List::Number) = readLines(reader, kNumberSlots);
  items.numberSelection = reader.readLine();
  // A file that stops behind the number list is complete.
  items.characterPart = !reader.atEnd();
  if (items.characterPart) {
    items.of(List::Character) = readLines(reader, kCharacterSlots);
    items.characterSelection = reader.readLine();
    putBackExactSlots(items, reader);
  }
  return items;
}

void applySlots(SettingsView& view, List list, const std::vector<std::string>& lines) {
  const int rows = view.slotCount(list);
  for (int row = 0; row < static_cast<int>(lines.size()) && row < rows; ++row)
    view.replaceSlot(list, row, lines[static_cast<std::size_t>(row)]);
}

}  // namespace

std::string formatSettings(const SettingsView& view) {
  std::string out;
  for (Switch s : kSwitchLines) writeLine(out, view.switchOn(s) ? kChecked : kUnchecked);
  std::string behind;
  writeSlots(out, behind, view, List::Number);
  writeLine(out, std::to_string(view.selected(List::Number)));
  writeSlots(out, behind, view, List::Character);
  writeLine(out, std::to_string(view.selected(List::Character)));
  if (!view.recordCapture()) writeLine(out, kRecordOff);
  if (view.showTimes()) writeLine(out, kTimesOn);
  if (const std::optional<std::uint64_t> keep = view.captureKeep())
    writeLine(out, std::string(kCaptureKeep) + byteSizeText(*keep));
  out += behind;
  return out;
}

void readSettings(SettingsView& view, LineReader& reader) {
  // The whole file is read before anything is set: a slot's exact bytes may follow line 56.
  const FileItems items = readItems(reader);
  // A switch set to checked runs its click handler at once: RTS follows line 3 before line 4
  // is set.
  for (std::size_t i = 0; i < items.switches.size(); ++i)
    view.setSwitch(kSwitchLines.begin()[i], items.switches[i] == kChecked);
  view.setRecordCapture(items.recordCapture);
  view.setShowTimes(items.showTimes);
  view.setCaptureKeep(items.captureKeep);
  applySlots(view, List::Number, items.slots[0]);
  view.setSelected(List::Number, selectionRow(view, items.numberSelection, kNumberSelectionLine));
  if (!items.characterPart) return;
  applySlots(view, List::Character, items.slots[1]);
  view.setSelected(List::Character, selectionRow(view, items.characterSelection, kSettingsLines));
}

void LoadSettings(SettingsView& view, const std::string& path) {
  const std::optional<LineReader::Source> source = openFileSource(path);
  // The number box shows its slot 0 selected whether or not there is a file.
  view.setSelected(List::Number, 0);
  if (!source) return;
  LineReader reader(*source);
  readSettings(view, reader);
}

bool SaveSettings(const SettingsView& view, const std::string& path, std::string* reason) {
  return replaceFile(path, formatSettings(view), {}, reason);
}

}  // namespace porttool::settings
