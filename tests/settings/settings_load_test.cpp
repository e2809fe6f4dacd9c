#include "base/error.h"
#include "settings/settings_file.h"
#include "settings/settings_reader.h"
#include "settings_fixtures.h"
#include "support/bytes.h"
#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace porttool::settings {
namespace {

using porttool::testing::crlfLines;
using porttool::testing::hexBytes;
using porttool::testing::readFile;
using porttool::testing::TempFolder;
using porttool::testing::writeFile;
using ::testing::ElementsAreArray;
using testing::exampleState;
using testing::ExpectedCalls;
using testing::fileLines;
using testing::RecordingView;
using testing::ViewState;

// Gives the whole message of a ConvertError, quotes included, so an empty selection line yields
// "'' is not a valid integer value". Pass the text as the view's displayText shows it: the raw
// byte C0 has to be given as C3 80.
std::string errorText(const std::string& text) {
  return "'" + text + "' is not a valid integer value";
}

// Loads `path` into a fresh view; the conversion error's message, if any, goes to `error`.
RecordingView load(const std::string& path, std::optional<std::string>& error) {
  // The view lives outside the try block and is returned after an error too, so a test can check
  // the calls made before the load stopped. Clearing `error` first matters where one variable
  // serves two loads, as in SettingsUnwritableSlot: a message left from the first would pass for
  // one of the second.
  RecordingView view;
  error.reset();
  try {
    LoadSettings(view, path);
  } catch (const ConvertError& e) {
    error = e.what();
  }
  return view;
}

std::vector<std::string> emptyLines(std::size_t n) {
  return std::vector<std::string>(n);
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The switches and number list of a file of 25 lines.
std::vector<std::string> firstPart() {
  return concat({{"TRUE", "TRUE", "FALSE", "TRUE", "a", "b"}, emptyLines(18), {"1"}});
}

ExpectedCalls firstPartCalls() {
  // A new ExpectedCalls already holds the selection of number row 0, so this list has two
  // selections: row 0 at the start and row 1 behind the slots.
  ExpectedCalls calls;
  calls.switches(true, true, false, true).slots(List::Number, {"a", "b"}).select(List::Number, 1);
  return calls;
}

// --- The example file ------------------------------------------------------------------------

TEST(SettingsExample, SavedByteForByte) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  RecordingView view(exampleState());
  ASSERT_TRUE(SaveSettings(view, path));
  const std::string bytes = readFile(path);
  std::string expected = "TRUE\r\nFALSE\r\nFALSE\r\nTRUE\r\n$55 1 2\r\n16 32 48\r\n$AA $01\r\n";
  for (int i = 0; i < 17; ++i) expected += "\r\n";
  expected += "0\r\nATI\r\nATZ\r\n";
  for (int i = 0; i < 28; ++i) expected += "\r\n";
  expected += "1\r\n";
  EXPECT_EQ(porttool::testing::hexBytes(bytes), porttool::testing::hexBytes(expected));
  EXPECT_EQ(porttool::testing::hexBytes(bytes.substr(0, 13)),
            "54 52 55 45 0D 0A 46 41 4C 53 45 0D 0A");
  EXPECT_EQ(porttool::testing::hexBytes(bytes.substr(bytes.size() - 5)), "0D 0A 31 0D 0A");
  // The view is only read.
  EXPECT_TRUE(view.calls().empty());
}

TEST(SettingsExample, ReadBackIntoItsState) {
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  // The file comes from the fixtures and not from SaveSettings, so a mistake made alike in saving
  // and loading cannot cancel itself out here.
  writeFile(path, crlfLines(fileLines(exampleState())));
  std::optional<std::string> error;
  RecordingView view = load(path, error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(view.state(), exampleState());
  const auto expected = ExpectedCalls()
                            .switches(true, false, false, true)
                            .slots(List::Number, {"$55 1 2", "16 32 48", "$AA $01"})
                            .select(List::Number, 0)
                            .slots(List::Character, {"ATI", "ATZ"})
                            .select(List::Character, 1);
  EXPECT_THAT(view.calls(), ElementsAreArray(expected.calls()));
}

// --- Files of every shape ------------------------------------------------------------------

struct LoadCase {
  // One file and what loading it must do. `calls` is the complete sequence even when `error` is
  // set; it then holds what reached the view before the selection line failed.
  const char* name;
  std::optional<std::string> bytes;  // nothing: no file at all
  ExpectedCalls calls;
  std::optional<std::string> error;
};

// Test names show the case's name instead of its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<LoadCase> loadCases() {
  const std::string example = crlfLines(fileLines(exampleState()));
  const auto exampleCalls = ExpectedCalls()
                                .switches(true, false, false, true)
                                .slots(List::Number, {"$55 1 2", "16 32 48", "$AA $01"})
                                .select(List::Number, 0)
                                .slots(List::Character, {"ATI", "ATZ"})
                                .select(List::Character, 1);
  // The search goes on behind the inserted text, so a replacement is not searched again and the
  // loop ends even if `to` contains `from`.
  auto replaceAll = [](std::string s, const std::string& from, const std::string& to) {
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
      s.replace(i, from.size(), to);
    return s;
  };
  const std::string bareCr = replaceAll(example, "\r\n", "\r");
  const std::string bareLf = replaceAll(example, "\r\n", "\n");
  const std::string part = crlfLines(firstPart());
  std::string partNoEnd = part;
  partNoEnd.resize(partNoEnd.size() - 2);

  std::vector<LoadCase> cases;
  // Without a file the selection of number row 0 is the only call, and the switches and slots stay
  // as the view had them.
  cases.push_back({"NoFile", std::nullopt, ExpectedCalls(), std::nullopt});
  cases.push_back({"EmptyFile", "",
                   ExpectedCalls().switches(false, false, false, false).slots(List::Number),
                   errorText("")});
  cases.push_back({"Example", example, exampleCalls, std::nullopt});
  cases.push_back({"BareCrLikeCrLf", bareCr, exampleCalls, std::nullopt});
  // One single line: "TRUE\nFALSE..." is no "TRUE".
  cases.push_back({"BareLfIsOneLine", bareLf,
                   ExpectedCalls().switches(false, false, false, false).slots(List::Number),
                   errorText("")});
  cases.push_back({"Exactly25Lines", part, firstPartCalls(), std::nullopt});
  cases.push_back({"Line25WithoutLineEnd", partNoEnd, firstPartCalls(), std::nullopt});
  cases.push_back({"EndOfTextBehindLine25",
                   part + "\x1A"
                          "garbage\r\n",
                   firstPartCalls(), std::nullopt});
  cases.push_back({"Line25ThenOneEmptyLine", part + "\r\n", firstPartCalls().slots(List::Character),
                   errorText("")});
  // The single LF is a line with one byte in it, not an empty line, so character slot 0 receives
  // "\n".
  cases.push_back({"Line25ThenBareLf", part + "\n", firstPartCalls().slots(List::Character, {"\n"}),
                   errorText("")});
  cases.push_back({"CutShortInCharacterList", part + "x\r\ny\r\n",
                   firstPartCalls().slots(List::Character, {"x", "y"}), errorText("")});
  cases.push_back(
      {"CutShortInNumberList", "TRUE\r\nFALSE\r\nTRUE\r\nFALSE\r\nn0\r\nn1",
       ExpectedCalls().switches(true, false, true, false).slots(List::Number, {"n0", "n1"}),
       errorText("")});
  cases.push_back(
      {"LinesBehind56Ignored", example + "junk\r\n7\r\nTRUE\r\n", exampleCalls, std::nullopt});
  cases.push_back(
      {"Line56WithoutLineEnd", example.substr(0, example.size() - 2), exampleCalls, std::nullopt});
  // Byte 26 ends the text inside slot line 7 ("$AA" is kept, " $01" and everything behind go).
  cases.push_back({"EndOfTextInSlotLine", replaceAll(example, "$AA $01", "$AA\x1A $01"),
                   ExpectedCalls()
                       .switches(true, false, false, true)
                       .slots(List::Number, {"$55 1 2", "16 32 48", "$AA"}),
                   errorText("")});
  // The blank behind the digit is what makes this fail; leading blanks are accepted, as "  3" in
  // the selection cases shows. The number slots are already set by then, but no second selection
  // is made.
  cases.push_back({"SelectionLineWithBlanksAround",
                   replaceAll(example, "\r\n0\r\nATI", "\r\n 0 \r\nATI"),
                   ExpectedCalls()
                       .switches(true, false, false, true)
                       .slots(List::Number, {"$55 1 2", "16 32 48", "$AA $01"}),
                   errorText(" 0 ")});
  // The message carries the shown text (here Latin-1), not the raw byte.
  cases.push_back({"SelectionLineShownThroughCodePage",
                   replaceAll(example, "\r\n1\r\n", "\r\n\xC0\r\n"),
                   ExpectedCalls()
                       .switches(true, false, false, true)
                       .slots(List::Number, {"$55 1 2", "16 32 48", "$AA $01"})
                       .select(List::Number, 0)
                       .slots(List::Character, {"ATI", "ATZ"}),
                   errorText("\xC3\x80")});
  return cases;
}

class SettingsLoadFile : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoadFile, MakesExactlyTheseCalls) {
  const LoadCase& c = GetParam();
  TempFolder folder;
  const auto path = folder / "porttool.cfg";
  if (c.bytes) writeFile(path, *c.bytes);
  std::optional<std::string> error;
  RecordingView view = load(path, error);
  EXPECT_EQ(error, c.error);
  // Compares the full list in order, so an extra call, a missing one or two calls swapped fail the
  // test even where the view would end in the same state.
  EXPECT_THAT(view.calls(), ElementsAreArray(c.calls.calls()));
  if (c.bytes) {
    EXPECT_EQ(readFile(path), *c.bytes) << "the file is only read";
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SettingsLoadFile, ::testing::ValuesIn(loadCases()));

TEST(SettingsLoadState, NoFileLeavesSlotZeroOfTheNumberListSelected) {
  TempFolder folder;
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  ViewState expected;
  // The edit text stays empty in the expected state, because the selected slot 0 is itself empty
  // in a fresh view.
  expected.numberSelected = 0;
  EXPECT_EQ(view.state(), expected);
  EXPECT_EQ(error, std::nullopt);
}

TEST(SettingsLoadState, ErrorAtLine25LeavesNumberListUnselected) {
  TempFolder folder;
  auto lines = firstPart();
  lines.back() = "one";
  writeFile(folder / "porttool.cfg", crlfLines(lines));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, errorText("one"));
  ViewState expected;
  expected.switches = {true, true, false, true};
  expected.numberSlots[0] = "a";
  expected.numberSlots[1] = "b";
  // Replacing slot 0 took the first selection away; the edit text was never set.
  EXPECT_EQ(view.state(), expected);
}

TEST(SettingsLoadState, ErrorAtLine56KeepsEverythingElse) {
  TempFolder folder;
  auto lines = fileLines(exampleState());
  lines.back() = "";
  writeFile(folder / "porttool.cfg", crlfLines(lines));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, errorText(""));
  ViewState expected = exampleState();
  expected.characterSelected = -1;
  expected.characterEdit.clear();
  EXPECT_EQ(view.state(), expected);
}

// --- Switch lines ----------------------------------------------------------------------------

struct SwitchCase {
  std::string text;
  bool checked;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << testing::paramName(c.text);
}

class SettingsSwitchLine : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SettingsSwitchLine, OnlyTheFourBytesTrueCheck) {
  const SwitchCase& c = GetParam();
  // Each text is tried in each of the four switch lines while the other three hold what an empty
  // ViewState gives, so a text that switches on a neighbouring box is noticed too. The selection
  // lines of that state are valid, hence no error is allowed.
  for (int line = 0; line < 4; ++line) {
    SCOPED_TRACE("line " + std::to_string(line + 1));
    TempFolder folder;
    auto lines = fileLines(ViewState());
    lines[line] = c.text;
    writeFile(folder / "porttool.cfg", crlfLines(lines));
    std::optional<std::string> error;
    RecordingView view = load(folder / "porttool.cfg", error);
    ASSERT_EQ(error, std::nullopt);
    std::array<bool, 4> expected{};
    expected[line] = c.checked;
    EXPECT_EQ(view.state().switches, expected);
  }
}

// The last case needs its explicit length of 5: built from the literal alone, the string would
// stop at the NUL and be a plain "TRUE", which does check the box. "TRUE\n" keeps its LF because a
// bare LF does not end a line.
INSTANTIATE_TEST_SUITE_P(Texts, SettingsSwitchLine,
                         ::testing::Values(SwitchCase{"TRUE", true}, SwitchCase{"true", false},
                                           SwitchCase{"True", false}, SwitchCase{"TRUE ", false},
                                           SwitchCase{" TRUE", false}, SwitchCase{"TRUEE", false},
                                           SwitchCase{"TRUE\n", false}, SwitchCase{"FALSE", false},
                                           SwitchCase{"", false}, SwitchCase{"1", false},
                                           SwitchCase{std::string("TRUE\0", 5), false}));

TEST(SettingsSwitchOrder, RtsBeforeDtrAndSwitchesBeforeSlots) {
  TempFolder folder;
  ViewState state;
  // RTS and DTR are both on so that their calls can be told from the two before them. The file's
  // order is the order of the calls, and the first slot follows the last switch.
  state.switches = {false, false, true, true};
  state.numberSlots[0] = "1";
  writeFile(folder / "porttool.cfg", crlfLines(fileLines(state)));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  const auto& calls = view.calls();
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(calls[0], "select Number 0");
  EXPECT_EQ(calls[1], "switch Hexed off");
  EXPECT_EQ(calls[2], "switch AKSbox off");
  EXPECT_EQ(calls[3], "switch RTSBox on");
  EXPECT_EQ(calls[4], "switch DTRbox on");
  EXPECT_EQ(calls[5], "slot Number 0 '1'");
}

// --- Selection lines -------------------------------------------------------------------------

struct SelectionCase {
  // `row` is the number as converted, not a row that has to exist: 25 is past the number list's
  // end but valid in the character list, and -7 fits neither.
  std::string text;
  std::optional<int> row;  // the number handed to the view; nothing: a conversion error
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << testing::paramName(c.text);
}

class SettingsSelectionLine : public ::testing::TestWithParam<SelectionCase> {};

// Slots with texts, so that the edit text shows which row was taken.
ViewState labelledState() {
  ViewState s;
  for (int i = 0; i < kNumberSlots; ++i) s.numberSlots[i] = "n" + std::to_string(i);
  for (int i = 0; i < kCharacterSlots; ++i) s.characterSlots[i] = "c" + std::to_string(i);
  return s;
}

void expectSelection(const SelectionCase& c, List list) {
  TempFolder folder;
  const ViewState base = labelledState();
  auto lines = fileLines(base);
  const std::size_t line = list == List::Number ? 24 : 55;
  lines[line] = c.text;
  writeFile(folder / "porttool.cfg", crlfLines(lines));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  const int count = list == List::Number ? kNumberSlots : kCharacterSlots;
  const int selected =
      list == List::Number ? view.state().numberSelected : view.state().characterSelected;
  const std::string& edit =
      list == List::Number ? view.state().numberEdit : view.state().characterEdit;
  const auto& slots = list == List::Number ? base.numberSlots : base.characterSlots;
  const std::string name = list == List::Number ? "Number" : "Character";
  if (c.row) {
    EXPECT_EQ(error, std::nullopt);
    // For number row 0 this check also holds through the selection made before the file is read.
    // The row and edit text below settle it, since replacing slot 0 takes that first selection
    // away again.
    EXPECT_THAT(view.calls(), ::testing::Contains("select " + name + " " + std::to_string(*c.row)));
    if (*c.row >= 0 && *c.row < count) {
      EXPECT_EQ(selected, *c.row);
      EXPECT_EQ(edit, slots[*c.row]);
    } else {
      // A number outside the list is no error for the loader. It is handed on unchanged, and the
      // view answers it by selecting nothing.
      EXPECT_EQ(selected, -1);
      EXPECT_EQ(edit, "");
    }
  } else {
    EXPECT_EQ(error, errorText(c.text));
    EXPECT_EQ(selected, -1);
    EXPECT_EQ(edit, "");
    // The only selection of that list is the number list's first one, before the file is read.
    const auto selects = std::count_if(
        view.calls().begin(), view.calls().end(),
        [&](const std::string& call) { return call.rfind("select " + name + " ", 0) == 0; });
    EXPECT_EQ(selects, list == List::Number ? 1 : 0);
  }
}

TEST_P(SettingsSelectionLine, NumberList) {
  expectSelection(GetParam(), List::Number);
}
TEST_P(SettingsSelectionLine, CharacterList) {
  expectSelection(GetParam(), List::Character);
}

// "$", "x" and "0x" mark hexadecimal, so "$13" is 1 * 16 + 3 = 19. Values are 32 bits wide:
// "$FFFFFFFF" becomes -1, while decimal 2147483648 is one too large and fails. 19 and 20 lie on
// either side of the number list's end, 29 and 30 on either side of the character list's. Blanks
// may come first, but a tab may not, and nothing may follow the digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsSelectionLine,
    ::testing::Values(SelectionCase{"3", 3}, SelectionCase{"+3", 3}, SelectionCase{"03", 3},
                      SelectionCase{"$3", 3}, SelectionCase{"x3", 3}, SelectionCase{"X3", 3},
                      SelectionCase{"0x3", 3}, SelectionCase{"0X3", 3}, SelectionCase{"  3", 3},
                      SelectionCase{"$13", 19}, SelectionCase{"0", 0}, SelectionCase{"19", 19},
                      SelectionCase{"20", 20}, SelectionCase{"25", 25}, SelectionCase{"29", 29},
                      SelectionCase{"30", 30}, SelectionCase{"-7", -7}, SelectionCase{"-1", -1},
                      SelectionCase{"$FFFFFFFF", -1}, SelectionCase{"2147483647", 2147483647},
                      SelectionCase{"3 ", std::nullopt}, SelectionCase{"3.0", std::nullopt},
                      SelectionCase{"", std::nullopt}, SelectionCase{" ", std::nullopt},
                      SelectionCase{"\t3", std::nullopt}, SelectionCase{"- 3", std::nullopt},
                      SelectionCase{"0x", std::nullopt}, SelectionCase{"three", std::nullopt},
                      SelectionCase{"3\n", std::nullopt},
                      SelectionCase{"2147483648", std::nullopt}));

// --- Slot texts through a save and a load ----------------------------------------------------

TEST(SettingsSlotText, LfSurvivesUnchanged) {
  TempFolder folder;
  ViewState state = labelledState();
  state.numberSlots[4] = "a\nb";
  state.characterSlots[0] = "\n";
  state.characterSlots[29] = "x\n\ny";
  // The edit texts are not in the file; loading fills them from the selected rows. For the states
  // to compare equal, each has to be set here to the text of its selected slot.
  state.numberSelected = 4;
  state.numberEdit = "a\nb";
  state.characterSelected = 29;
  state.characterEdit = "x\n\ny";
  ASSERT_TRUE(SaveSettings(RecordingView(state), folder / "porttool.cfg"));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(view.state(), state);
}

// A slot that holds a CR or a byte 26 (a pasted line break, a control byte sent back from the
// log) must not make the file unreadable: its line holds "?" for them, and its exact bytes follow
// behind line 56.
struct UnwritableCase {
  // A record is the list's letter, the row in decimal, "=" and two hex digits for each byte of the
  // slot. "1\r2" in number slot 0 is therefore written as "N0=310D32", while its own line holds
  // "1?2". An LF needs no "?" and stays in the line.
  const char* name;
  List list;
  int row;
  std::string text;
  std::string line;   // what its line holds
  std::string exact;  // the line behind line 56
};

class SettingsUnwritableSlot : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(SettingsUnwritableSlot, LoadsBackWholeAndTheFirst56LinesStillRead) {
  const UnwritableCase& c = GetParam();
  TempFolder folder;
  ViewState state = labelledState();
  auto& slots = c.list == List::Number ? state.numberSlots : state.characterSlots;
  slots[static_cast<std::size_t>(c.row)] = c.text;
  state.numberSelected = 19;  // "7" and "5" below would become selection lines if lines moved
  state.numberEdit = state.numberSlots[19];
  // A changed character slot is also the selected one, so its exact text must come back in the
  // edit box too. That only works if the slot has its exact bytes by the time its row is selected;
  // otherwise the edit text would hold "?".
  state.characterSelected = c.list == List::Character ? c.row : 29;
  state.characterEdit = state.characterSlots[static_cast<std::size_t>(state.characterSelected)];
  const auto path = folder / "porttool.cfg";
  ASSERT_TRUE(SaveSettings(RecordingView(state), path));

  ViewState shown = state;
  auto& shownSlots = c.list == List::Number ? shown.numberSlots : shown.characterSlots;
  shownSlots[static_cast<std::size_t>(c.row)] = c.line;
  EXPECT_EQ(hexBytes(readFile(path)), hexBytes(crlfLines(fileLines(shown)) + c.exact + "\r\n"));

  std::optional<std::string> error;
  RecordingView view = load(path, error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(view.state(), state);

  // What reads only the 56 lines gets a loadable file, the slot with "?" in the bytes' place.
  const std::string first56 = crlfLines(fileLines(shown));
  writeFile(path, first56);
  view = load(path, error);
  EXPECT_EQ(error, std::nullopt);
  // Without the record, the selected slot's "?" reaches the edit text as well. This matters when
  // the changed slot is the selected one, as for number row 19.
  shown.numberEdit = shown.numberSlots[19];
  shown.characterEdit = shown.characterSlots[static_cast<std::size_t>(shown.characterSelected)];
  EXPECT_EQ(view.state(), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsUnwritableSlot,
    ::testing::Values(
        UnwritableCase{"PastedCrLf", List::Character, 0, "ATZ\r\nATI", "ATZ?\nATI",
                       "C0=41545A0D0A415449"},
        UnwritableCase{"LoneCr", List::Number, 0, "1\r2", "1?2", "N0=310D32"},
        UnwritableCase{"EndOfText", List::Character, 29, "x\x1Ay", "x?y", "C29=781A79"},
        UnwritableCase{"OnlyACr", List::Number, 19, "\r", "?", "N19=0D"},
        UnwritableCase{"QuestionMarkBesideCr", List::Character, 7, "?\r?", "???", "C7=3F0D3F"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsUnwritableSlots, SeveralInBothListsComeBackInPlace) {
  TempFolder folder;
  ViewState state = labelledState();
  state.numberSlots[3] = "a\rb";
  // The length 4 keeps the NUL at the end of the text. The record carries it along with the other
  // bytes, and the LF and NUL would also fit in the line itself.
  state.numberSlots[12] = std::string("\x1A\r\n\0", 4);
  state.characterSlots[0] = "ATZ\r\n";
  // 100000 CRs give a slot line of as many "?" and a record with 200000 hex digits, so neither may
  // be cut at a fixed length.
  state.characterSlots[15] = std::string(100000, '\r');
  state.characterSelected = 15;
  state.characterEdit = state.characterSlots[15];
  ASSERT_TRUE(SaveSettings(RecordingView(state), folder / "porttool.cfg"));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(view.state(), state);
}

// The lines behind line 56 are only ever taken at their word when they fit their slot's line.
struct ExactLineCase {
  // A record fits when its bytes, with "?" put for each CR and byte 26, equal the slot's line. 61
  // 0D 62 gives "a?b", so it restores "a\rb" over the line "a?b" but leaves "a?c" as it is.
  const char* name;
  std::string slotLine;  // character slot 0
  std::string behind;    // the line behind line 56
  std::string loaded;    // what slot 0 then holds
};

class SettingsExactLine : public ::testing::TestWithParam<ExactLineCase> {};

TEST_P(SettingsExactLine, CountsOnlyWhenItFitsItsSlotLine) {
  const ExactLineCase& c = GetParam();
  TempFolder folder;
  ViewState state = labelledState();
  state.characterSlots[0] = c.slotLine;
  writeFile(folder / "porttool.cfg", crlfLines(fileLines(state)) + c.behind + "\r\n");
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(hexBytes(view.state().characterSlots[0]), hexBytes(c.loaded));
}

// Hex digits may be in either case, but the list letter must be a capital, the row must be in
// range and without a leading zero, and nothing may follow the digits. A record that breaks a rule
// is passed over without an error, and the slot keeps its line.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsExactLine,
    ::testing::Values(ExactLineCase{"Fits", "a?b", "C0=610D62", "a\rb"},
                      ExactLineCase{"LowerCaseHex", "a?b", "C0=610d62", "a\rb"},
                      // Edited by hand since: the line wins.
                      ExactLineCase{"SlotLineEdited", "a?c", "C0=610D62", "a?c"},
                      ExactLineCase{"SlotLineWithoutQuestionMark", "abc", "C0=610D62", "abc"},
                      // Bytes a line can hold are never written behind it.
                      ExactLineCase{"BytesALineCanHold", "?", "C0=3F", "?"},
                      ExactLineCase{"OtherList", "a?b", "N0=610D62", "a?b"},
                      ExactLineCase{"OddHex", "a?b", "C0=610D6", "a?b"},
                      ExactLineCase{"NotHex", "a?b", "C0=610D6G", "a?b"},
                      ExactLineCase{"LeadingZeroRow", "a?b", "C00=610D62", "a?b"},
                      ExactLineCase{"RowOutOfRange", "a?b", "C30=610D62", "a?b"},
                      ExactLineCase{"NoRow", "a?b", "C=610D62", "a?b"},
                      ExactLineCase{"LowerCaseList", "a?b", "c0=610D62", "a?b"},
                      ExactLineCase{"BlankBehind", "a?b", "C0=610D62 ", "a?b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsExactLines, FirstFittingLineForASlotCounts) {
  TempFolder folder;
  ViewState state = labelledState();
  // Byte 26 and CR both show as "?", so both N5 records below fit this line. The first one
  // decides, and the "junk" line in front of it does not end the search.
  state.numberSlots[5] = "?";
  writeFile(folder / "porttool.cfg",
            crlfLines(fileLines(state)) + crlfLines({"junk", "N5=1A", "N5=0D", "x"}));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(view.state().numberSlots[5], "\x1A");
}

// A raw CR and a byte 26 written by hand into a slot line still read as the reading rules say.
TEST(SettingsSlotText, RawCrInAFileSplitsTheLine) {
  TempFolder folder;
  auto lines = fileLines(labelledState());
  lines[4] = "A\rB";  // number slot 0
  lines[23] = "7";    // number slot 19, now the selection line
  lines[24] = "2";    // the selection line, now character slot 0
  lines[54] = "5";    // character slot 29, now the selection line
  writeFile(folder / "porttool.cfg", crlfLines(lines));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  std::vector<std::string> numbers{"A", "B"};
  for (int i = 1; i <= 18; ++i) numbers.push_back("n" + std::to_string(i));
  std::vector<std::string> characters{"2"};
  for (int i = 0; i <= 28; ++i) characters.push_back("c" + std::to_string(i));
  const auto expected = ExpectedCalls()
                            .switches(false, false, false, false)
                            .slots(List::Number, numbers)
                            .select(List::Number, 7)
                            .slots(List::Character, characters)
                            .select(List::Character, 5);
  EXPECT_THAT(view.calls(), ElementsAreArray(expected.calls()));
}

TEST(SettingsSlotText, RawEndOfTextByteInAFileStopsTheLoad) {
  TempFolder folder;
  auto lines = fileLines(labelledState());
  lines[28] = "x\x1Ay";  // character slot 3
  writeFile(folder / "porttool.cfg", crlfLines(lines));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, errorText(""));
  std::vector<std::string> numbers;
  for (int i = 0; i < kNumberSlots; ++i) numbers.push_back("n" + std::to_string(i));
  const auto expected = ExpectedCalls()
                            .switches(false, false, false, false)
                            .slots(List::Number, numbers)
                            .select(List::Number, -1)
                            .slots(List::Character, {"c0", "c1", "c2", "x"});
  EXPECT_THAT(view.calls(), ElementsAreArray(expected.calls()));
}

TEST(SettingsSlotText, LongLinesAreReadWhole) {
  TempFolder folder;
  ViewState state;
  state.numberSlots[0] = std::string(5000, 'n');
  // Two of these lines are longer than 65536 bytes, and this one also has an LF in it. Reading
  // lines in pieces of a fixed size would split or shorten them.
  state.characterSlots[7] = std::string(200000, 'c') + "\n" + std::string(3, 'd');
  state.characterSlots[8] = std::string(70000, '\xE9');
  ASSERT_TRUE(SaveSettings(RecordingView(state), folder / "porttool.cfg"));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(view.state(), state);
}

TEST(SettingsSlotText, EveryByteButCrAndEndOfTextSurvives) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (b != 13 && b != 26) all += static_cast<char>(b);
  TempFolder folder;
  ViewState state;
  // 20 slots of 12 bytes take the first 240 of the 254 bytes; character slot 0 holds the complete
  // set, including the last 14. A real "?" is among them and comes back as itself, because no
  // record is there to replace it.
  for (int i = 0; i < kNumberSlots; ++i) state.numberSlots[i] = all.substr(i * 12, 12);
  state.characterSlots[0] = all;
  ASSERT_TRUE(SaveSettings(RecordingView(state), folder / "porttool.cfg"));
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(view.state(), state);
}

// --- What is not a settings file -------------------------------------------------------------

TEST(SettingsLoadSkips, FolderWhereTheFileShouldBe) {
  TempFolder folder;
  // A folder under the file's name counts as no file: no error, and only the first selection is
  // made.
  std::filesystem::create_directory(folder / "porttool.cfg");
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_THAT(view.calls(), ElementsAreArray(ExpectedCalls().calls()));
}

TEST(SettingsLoadSkips, FifoWithoutWriterDoesNotBlock) {
  TempFolder folder;
  // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
  // here, so a load that simply opened the path would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((folder / "porttool.cfg").c_str(), 0644), 0);
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_THAT(view.calls(), ElementsAreArray(ExpectedCalls().calls()));
}

TEST(SettingsLoadSkips, MissingFolder) {
  TempFolder folder;
  std::optional<std::string> error;
  RecordingView view = load(folder / "no" / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_THAT(view.calls(), ElementsAreArray(ExpectedCalls().calls()));
}

TEST(SettingsLoadSkips, UnreadableFile) {
  TempFolder folder;
  writeFile(folder / "porttool.cfg", crlfLines(fileLines(exampleState())));
  ::chmod((folder / "porttool.cfg").c_str(), 0);
  // Root can read a file whatever its mode, so the check has to run as an ordinary user in a child
  // process. A failed EXPECT in the child would not be counted by the parent, which is why the
  // lambda returns its result and prints the reason.
  EXPECT_TRUE(testing::holdsForAnOrdinaryUser(folder.path(), [&] {
    std::optional<std::string> error;
    RecordingView view = load(folder / "porttool.cfg", error);
    const bool skipped = !error && view.calls() == ExpectedCalls().calls();
    if (!skipped) std::fprintf(stderr, "an unreadable file was not skipped\n");
    return skipped;
  }));
}

TEST(SettingsLoadFollows, SymbolicLinkToAFile) {
  TempFolder folder;
  writeFile(folder / "real.cfg", crlfLines(fileLines(exampleState())));
  std::filesystem::create_symlink(folder / "real.cfg", folder / "porttool.cfg");
  std::optional<std::string> error;
  RecordingView view = load(folder / "porttool.cfg", error);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(view.state(), exampleState());
}

// --- The pure reading step -------------------------------------------------------------------

TEST(SettingsReadLines, ReadsOnlyTheRecordLineBehind56) {
  std::vector<std::string> lines = fileLines(ViewState());
  for (int i = 0; i < 10; ++i) lines.push_back("behind " + std::to_string(i));
  const std::string bytes = crlfLines(lines);
  LineReader reader{std::string_view(bytes)};
  RecordingView view;
  // The reader keeps its place after the call, so the next line it gives shows how far
  // readSettings went: "behind 0" has been taken and "behind 1" is next.
  readSettings(view, reader);
  EXPECT_EQ(reader.readLine(), "behind 1");
}

TEST(SettingsReadLines, StopsBehindLine25WithoutTouchingTheRest) {
  const std::string bytes = crlfLines(firstPart());
  LineReader reader{std::string_view(bytes)};
  RecordingView view;
  readSettings(view, reader);
  // No "select Number 0" first: that belongs to LoadSettings.
  auto expected = firstPartCalls().calls();
  // Drops the call that a new ExpectedCalls begins with. What remains is four switches, 20 slots
  // and the selection of row 1, with nothing for the character list.
  expected.erase(expected.begin());
  EXPECT_THAT(view.calls(), ElementsAreArray(expected));
}

}  // namespace
}  // namespace porttool::settings
