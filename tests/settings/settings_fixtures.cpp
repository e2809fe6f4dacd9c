/*
 * Builds both sides of a settings test: the calls a view received and the calls it should have
 * received. RecordingView changes a ViewState and logs each change as text, while ExpectedCalls
 * assembles the same kind of list by hand. Both take their wording from the small text helpers at
 * the top, so a change in wording reaches both sides at once and comparisons stay exact. fileLines
 * turns a ViewState into the lines of a file, which lets a test write input without going through
 * the saving code.
 */
#include "settings_fixtures.h"

#include <cstdio>

namespace porttool::settings::testing {

namespace {

const char* switchName(Switch which) {
  switch (which) {
    case Switch::Hexed:
      return "Hexed";
    case Switch::AKSbox:
      return "AKSbox";
    case Switch::RTSBox:
      return "RTSBox";
    case Switch::DTRbox:
      return "DTRbox";
  }
  return "?";
}

const char* listName(List list) {
  return list == List::Number ? "Number" : "Character";
}

std::string switchCall(Switch which, bool on) {
  return std::string("switch ") + switchName(which) + (on ? " on" : " off");
}

std::string slotCall(List list, int row, const std::string& text) {
  return std::string("slot ") + listName(list) + " " + std::to_string(row) + " '" + text + "'";
}

std::string selectCall(List list, int row) {
  return std::string("select ") + listName(list) + " " + std::to_string(row);
}

}  // namespace

bool RecordingView::switchOn(Switch which) const {
  return state_.switches[static_cast<int>(which)];
}

void RecordingView::setSwitch(Switch which, bool on) {
  // Logged even when the box already has this value, so a redundant call shows up in a comparison.
  calls_.push_back(switchCall(which, on));
  state_.switches[static_cast<int>(which)] = on;
}

int RecordingView::slotCount(List list) const {
  return static_cast<int>(slots(list).size());
}

std::string RecordingView::slot(List list, int row) const {
  // at() throws std::out_of_range for a bad row instead of reading past the list.
  return slots(list).at(row);
}

void RecordingView::replaceSlot(List list, int row, const std::string& text) {
  calls_.push_back(slotCall(list, row, text));
  slots(list).at(row) = text;
  int& selected = list == List::Number ? state_.numberSelected : state_.characterSelected;
  // Only the row number is reset; the edit text stays. With row 0 selected, replacing row 0 gives
  // -1, replacing row 3 leaves 0.
  if (selected == row) selected = -1;
}

int RecordingView::selected(List list) const {
  return list == List::Number ? state_.numberSelected : state_.characterSelected;
}

void RecordingView::setSelected(List list, int row) {
  calls_.push_back(selectCall(list, row));
  int& selected = list == List::Number ? state_.numberSelected : state_.characterSelected;
  std::string& edit = list == List::Number ? state_.numberEdit : state_.characterEdit;
  // The row was logged as given, so a test can see 25 being passed even though a list of 20 rows
  // ends up at -1. The edit text is left alone in that case.
  if (row >= 0 && row < slotCount(list)) {
    selected = row;
    edit = slots(list)[row];
  } else {
    selected = -1;
  }
}

std::string RecordingView::displayText(const std::string& bytes) const {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two-byte UTF-8: the top two bits go into the first byte, the low six into the second. E9
      // gives C3 (C0 | 03) and A9 (80 | 29).
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<std::string>& RecordingView::slots(List list) {
  return list == List::Number ? state_.numberSlots : state_.characterSlots;
}

const std::vector<std::string>& RecordingView::slots(List list) const {
  return list == List::Number ? state_.numberSlots : state_.characterSlots;
}

ExpectedCalls::ExpectedCalls() {
  calls_.push_back(selectCall(List::Number, 0));
}

ExpectedCalls& ExpectedCalls::switches(bool hexed, bool aks, bool rts, bool dtr) {
  calls_.push_back(switchCall(Switch::Hexed, hexed));
  calls_.push_back(switchCall(Switch::AKSbox, aks));
  calls_.push_back(switchCall(Switch::RTSBox, rts));
  calls_.push_back(switchCall(Switch::DTRbox, dtr));
  return *this;
}

ExpectedCalls& ExpectedCalls::slots(List list, std::vector<std::string> texts) {
  const std::size_t count = list == List::Number ? kNumberSlots : kCharacterSlots;
  // Pads with empty texts up to the list's full length, because a load replaces every slot even
  // when the file runs out early.
  texts.resize(count);
  for (std::size_t row = 0; row < count; ++row)
    calls_.push_back(slotCall(list, static_cast<int>(row), texts[row]));
  return *this;
}

ExpectedCalls& ExpectedCalls::select(List list, int row) {
  calls_.push_back(selectCall(list, row));
  return *this;
}

std::vector<std::string> fileLines(const ViewState& state) {
  std::vector<std::string> lines;
  // 4 switches, 20 number slots, a selection, 30 character slots and a selection add up to 56; no
  // selection is written as -1.
  for (bool on : state.switches) lines.push_back(on ? "TRUE" : "FALSE");
  lines.insert(lines.end(), state.numberSlots.begin(), state.numberSlots.end());
  lines.push_back(std::to_string(state.numberSelected));
  lines.insert(lines.end(), state.characterSlots.begin(), state.characterSlots.end());
  lines.push_back(std::to_string(state.characterSelected));
  return lines;
}

std::string paramName(std::string_view text) {
  if (text.empty()) return "empty";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps c >> 4 within 0 to 15 for bytes from 80 up; a blank becomes _20.
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string octal(unsigned mode) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04o", mode);
  return buffer;
}

ViewState exampleState() {
  ViewState s;
  s.switches = {true, false, false, true};
  s.numberSlots[0] = "$55 1 2";
  s.numberSlots[1] = "16 32 48";
  s.numberSlots[2] = "$AA $01";
  s.numberSelected = 0;
  s.numberEdit = "$55 1 2";
  s.characterSlots[0] = "ATI";
  s.characterSlots[1] = "ATZ";
  s.characterSelected = 1;
  s.characterEdit = "ATZ";
  return s;
}

}  // namespace porttool::settings::testing
