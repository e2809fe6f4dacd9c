#include "settings/settings_file.h"

#include "settings/replace_file.h"
#include "settings/settings_reader.h"
#include "text/error.h"
#include "text/integer_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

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

void readSlots(SettingsView& view, List list, LineReader& reader) {
  const int rows = view.slotCount(list);
  for (int row = 0; row < listSlots(list); ++row) {
    std::string line = reader.readLine();
    if (row < rows) view.replaceSlot(list, row, line);
  }
}

// The row a selection line names; the view decides whether it is one of its rows.
int selectionRow(const SettingsView& view, const std::string& line) {
  if (const auto row = parseIntegerText(line)) return *row;
  // The file holds code-page bytes; the message carries the text as the operator reads it.
  const std::string shown = view.displayText(line);
  StrToInt(shown);
  // Only a code page that moves the ASCII digits could make the shown text a number.
  throw ConvertError("'" + shown + "' is not a valid integer value");
}

void writeSlots(std::string& out, const SettingsView& view, List list) {
  const int rows = view.slotCount(list);
  for (int row = 0; row < listSlots(list); ++row) {
    if (row < rows) out += view.slot(list, row);
    out += kLineEnd;
  }
}

void writeLine(std::string& out, std::string_view text) {
  out += text;
  out += kLineEnd;
}

// The file for reading, or -1: a missing file, one we may not read and anything but a regular
// file (a folder, a FIFO that would block, a device) are all skipped alike.
int openForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::string formatSettings(const SettingsView& view) {
  std::string out;
  for (Switch s : kSwitchLines) writeLine(out, view.switchOn(s) ? kChecked : kUnchecked);
  writeSlots(out, view, List::Number);
  writeLine(out, std::to_string(view.selected(List::Number)));
  writeSlots(out, view, List::Character);
  writeLine(out, std::to_string(view.selected(List::Character)));
  return out;
}

void readSettings(SettingsView& view, LineReader& reader) {
  // A switch set to checked runs its click handler at once: RTS follows line 3 before line 4
  // is read.
  for (Switch s : kSwitchLines) view.setSwitch(s, reader.readLine() == kChecked);
  readSlots(view, List::Number, reader);
  view.setSelected(List::Number, selectionRow(view, reader.readLine()));
  // A file that stops behind the number list is complete.
  if (reader.atEnd()) return;
  readSlots(view, List::Character, reader);
  view.setSelected(List::Character, selectionRow(view, reader.readLine()));
}

void LoadSettings(SettingsView& view, const std::string& path) {
  const int fd = openForReading(path);
  // The number box shows its slot 0 selected whether or not there is a file.
  view.setSelected(List::Number, 0);
  if (fd < 0) return;
  FileCloser closer(fd);
  LineReader reader([fd](char* buffer, std::size_t capacity) -> std::size_t {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, capacity);
      if (n < 0 && errno == EINTR) continue;
      // A read error looks like the end of the file from here on.
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  });
  readSettings(view, reader);
}

bool SaveSettings(const SettingsView& view, const std::string& path) {
  return replaceFile(path, formatSettings(view));
}

}  // namespace porttool::settings
