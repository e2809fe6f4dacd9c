// Arbitrary bytes as a settings file: through the line reader (served whole and in chunks
// whose sizes come from the input), through readSettings into a view, and through LoadSettings
// from a real file; then the state read is written and read again.
#include "base/error.h"
#include "settings/settings_file.h"
#include "settings/settings_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace porttool::settings;
using porttool::kCharacterSlots;
using porttool::kNumberSlots;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The reading rules written out as plainly as possible, to hold the reader to.
std::vector<std::string> referenceLines(std::string_view bytes) {
  const std::size_t end = bytes.find('\x1A');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      line += bytes[i];
      continue;
    }
    lines.push_back(line);
    line.clear();
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

struct State {
  std::array<bool, 4> switches{};
  std::vector<std::string> slots[2] = {std::vector<std::string>(kNumberSlots),
                                       std::vector<std::string>(kCharacterSlots)};
  int selected[2] = {-1, -1};
  bool operator==(const State&) const = default;
};

// Holds the state as the window's boxes would and counts what it is asked to do.
class FuzzView final : public SettingsView {
 public:
  bool switchOn(Switch which) const override { return state.switches[index(which)]; }
  void setSwitch(Switch which, bool on) override {
    check(switchCalls == index(which), "switch lines out of order");
    state.switches[index(which)] = on;
    ++switchCalls;
  }
  int slotCount(List list) const override { return static_cast<int>(slots(list).size()); }
  std::string slot(List list, int row) const override { return slots(list).at(row); }
  void replaceSlot(List list, int row, const std::string& text) override {
    check(switchCalls == 4, "slots before all four switches");
    slots(list).at(row) = text;
    int& sel = state.selected[list == List::Number ? 0 : 1];
    if (sel == row) sel = -1;
    ++slotCalls;
  }
  int selected(List list) const override { return state.selected[list == List::Number ? 0 : 1]; }
  void setSelected(List list, int row) override {
    state.selected[list == List::Number ? 0 : 1] = row >= 0 && row < slotCount(list) ? row : -1;
    ++selectCalls;
  }
  std::string displayText(const std::string& bytes) const override { return bytes; }

  State state;
  int switchCalls = 0;
  int slotCalls = 0;
  int selectCalls = 0;

 private:
  static int index(Switch which) { return static_cast<int>(which); }
  std::vector<std::string>& slots(List list) { return state.slots[list == List::Number ? 0 : 1]; }
  const std::vector<std::string>& slots(List list) const {
    return state.slots[list == List::Number ? 0 : 1];
  }
};

// readSettings over the bytes; the error message when a selection line was rejected.
std::optional<std::string> readInto(FuzzView& view, LineReader& reader) {
  try {
    readSettings(view, reader);
  } catch (const porttool::ConvertError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

void checkReader(std::string_view bytes, std::size_t chunk) {
  const std::vector<std::string> expected = referenceLines(bytes);
  std::size_t pos = 0;
  LineReader reader =
      chunk == 0 ? LineReader(bytes) : LineReader([&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({chunk, capacity, bytes.size() - pos});
        std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        return n;
      });
  const std::size_t asked = std::min<std::size_t>(expected.size(), 200) + 3;
  for (std::size_t i = 0; i < asked; ++i) {
    const bool more = i < expected.size();
    check(reader.atEnd() == !more, "atEnd disagrees with the lines left");
    const std::string line = reader.readLine();
    check(line.find('\r') == std::string::npos, "a line holds a CR");
    check(line == (more ? expected[i] : std::string()), "a line differs from the rules");
  }
}

struct Loaded {
  State state;
  std::optional<std::string> error;
  int slotCalls = 0;
};

Loaded loadBytes(std::string_view bytes) {
  // As LoadSettings does before it reads.
  FuzzView view;
  view.setSelected(List::Number, 0);
  LineReader reader(bytes);
  Loaded out;
  out.error = readInto(view, reader);
  out.slotCalls = view.slotCalls;
  out.state = view.state;
  check(view.switchCalls == 4, "not every switch line set its box");
  check(view.slotCalls == kNumberSlots || view.slotCalls == kNumberSlots + kCharacterSlots,
        "slots of a list not all replaced");
  check(view.selectCalls <= 3, "too many selections");
  return out;
}

// The same bytes from a real file through LoadSettings give the same state and error.
void checkLoadFromFile(std::string_view bytes, const Loaded& expected) {
  static const int fd = memfd_create("settings", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return;
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FuzzView view;
  std::optional<std::string> error;
  try {
    LoadSettings(view, path);
  } catch (const porttool::ConvertError& e) {
    error = e.what();
  }
  check(view.state == expected.state, "LoadSettings from a file differs from the bytes");
  check(error == expected.error, "LoadSettings error differs");
}

// A state to write: saving may only read it.
struct Holder final : SettingsView {
  const State& s;
  explicit Holder(const State& state) : s(state) {}
  bool switchOn(Switch w) const override { return s.switches[static_cast<int>(w)]; }
  void setSwitch(Switch, bool) override { fail("save changed a switch"); }
  int slotCount(List l) const override {
    return static_cast<int>(s.slots[l == List::Number ? 0 : 1].size());
  }
  std::string slot(List l, int row) const override {
    return s.slots[l == List::Number ? 0 : 1].at(row);
  }
  void replaceSlot(List, int, const std::string&) override { fail("save changed a slot"); }
  int selected(List l) const override { return s.selected[l == List::Number ? 0 : 1]; }
  void setSelected(List, int) override { fail("save changed a selection"); }
  std::string displayText(const std::string& b) const override { return b; }
};
// Any state, however odd its slot texts (CR, 26, "?", NUL), is written and read back as it was.
void checkAnyState(std::string_view bytes) {
  State state;
  if (!bytes.empty()) {
    for (int i = 0; i < 4; ++i) state.switches[i] = (bytes[0] >> i & 1) != 0;
    bytes.remove_prefix(1);
  }
  // Slot texts are the input cut at each 0xFF, in file order.
  std::size_t slot = 0;
  while (slot < kNumberSlots + kCharacterSlots) {
    const std::size_t cut = bytes.find('\xFF');
    std::string& text =
        slot < kNumberSlots ? state.slots[0][slot] : state.slots[1][slot - kNumberSlots];
    text = std::string(bytes.substr(0, cut));
    ++slot;
    if (cut == std::string_view::npos) break;
    bytes.remove_prefix(cut + 1);
  }
  state.selected[0] = static_cast<int>(bytes.size() % 21) - 1;
  state.selected[1] = static_cast<int>(bytes.size() % 31) - 1;
  const std::string written = formatSettings(Holder(state));
  const Loaded loaded = loadBytes(written);
  check(!loaded.error, "a written state did not load");
  check(loaded.state == state, "a written state came back changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    checkReader({}, 0);
    loadBytes({});
    return 0;
  }
  // The first byte picks the chunk size the reader is served in; the rest is the file.
  const std::size_t chunk = data[0] % 17 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  checkReader(bytes, 0);
  checkReader(bytes, chunk);
  checkAnyState(bytes);

  const Loaded first = loadBytes(bytes);
  if (first.error) {
    // what() is a C string: a NUL byte in the line cuts the message short there.
    const std::string& e = *first.error;
    check(!e.empty() && e.front() == '\'', "conversion error without its message");
    if (bytes.find('\0') == std::string_view::npos)
      check(e.ends_with("' is not a valid integer value"), "conversion error without its message");
  }
  checkLoadFromFile(bytes, first);

  // What was read, written and read again, is the same state; written again, the same bytes.

  const std::string written = formatSettings(Holder(first.state));
  check(std::count(written.begin(), written.end(), '\n') >= kSettingsLines, "fewer than 56 lines");
  // The 56 lines hold no CR and no 26 but their line ends: any reader of them gets them whole.
  check(referenceLines(written).size() >= static_cast<std::size_t>(kSettingsLines),
        "a written file reads as fewer than 56 lines");
  check(written.ends_with("\r\n"), "last line without CR LF");
  const Loaded second = loadBytes(written);
  check(!second.error, "a written file did not load");
  check(second.slotCalls == kNumberSlots + kCharacterSlots, "a written file read short");
  check(second.state == first.state, "round trip changed the state");
  check(formatSettings(Holder(second.state)) == written, "second write differs");
  return 0;
}
