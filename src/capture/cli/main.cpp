// porttool-capture: lists the recordings of the captures folder and gives back their bytes or
// the log's text of them, whole or (bytes) for a time range. A recording that a kill or a power
// cut ended reads the same: what its files hold, nothing misread.
#include "capture/capture_export.h"
#include "capture/capture_folder.h"
#include "capture/capture_reader.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace capture = porttool::capture;

namespace {

constexpr const char* kUsage =
    "usage: porttool-capture [-d FOLDER] list\n"
    "       porttool-capture [-d FOLDER] export [--hex|--chars] [--times] [RECORDING]\n"
    "       porttool-capture [-d FOLDER] raw [--from TIME] [--to TIME] [RECORDING]\n"
    "RECORDING: a name from list (default: the newest); TIME: 2027-01-02T14:40:07Z, UTC,\n"
    "optionally with microseconds.\n";

// The link names the running program itself, while argv0 is whatever the caller passed and may be
// a bare name found through PATH, so it serves only where the link can't be read.
std::string executableFolder(const char* argv0) {
  std::error_code ec;
#ifndef _WIN32
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.parent_path().string();
#endif
  return std::filesystem::path(argv0).parent_path().string();
}

// The first that applies wins: the folder from PORTTOOL_CAPTURE, then captures/ beside the
// executable if it exists, then the installed copy's place for this user.
std::string defaultFolder(const char* argv0) {
  const capture::CaptureChoice choice = capture::captureChoice(std::getenv("PORTTOOL_CAPTURE"));
  if (!choice.folder.empty()) return choice.folder;
  std::error_code ec;
  const std::string beside = executableFolder(argv0) + "/captures";
  if (std::filesystem::is_directory(std::filesystem::path(beside), ec)) return beside;
  return capture::ownCaptureFolder(true, "");
}

bool parseTime(std::string text, std::int64_t& us) {
  // The short form has 20 characters with Z at index 19, so 2027-01-02T14:40:07Z becomes
  // 2027-01-02T14:40:07.000000Z, the form utcText() writes.
  if (text.size() == 20 && text.back() == 'Z') text.insert(19, ".000000");
  return capture::parseUtc(text, us);
}

void emit(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

int list(const std::vector<capture::Recording>& all) {
  for (const capture::Recording& r : all) {
    std::cout << r.name << "  port " << r.port << "  start " << capture::utcText(r.start.realUs)
              << "  end ";
    // `end` is the stamp of the last line even when the recording was cut, so only `ended` tells
    // whether it may be shown as the end.
    if (r.ended)
      std::cout << capture::utcText(r.end.realUs);
    else
      std::cout << "cut short";
    std::cout << "  " << r.size << " bytes  " << r.parts.size()
              << (r.parts.size() == 1 ? " part\n" : " parts\n");
  }
  return 0;
}

}  // namespace

// Returns 2 for wrong usage or an unreadable time, 1 when no recording matches or the last flush
// fails, else 0.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string folder;
  std::size_t at = 0;
  // -d counts only before the command and with a value behind it; an empty value falls back to the
  // default folder.
  if (at + 1 < args.size() && args[at] == "-d") {
    folder = args[at + 1];
    at += 2;
  }
  if (folder.empty()) folder = defaultFolder(argv[0]);
  if (at >= args.size()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = args[at++];
  capture::ExportOptions options;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::string name;
  for (; at < args.size(); ++at) {
    const std::string& a = args[at];
    std::int64_t t = 0;
    // Options are matched together with their command, so "raw --hex", a --from without a value or
    // a second name all end in the usage text.
    if (command == "export" && a == "--hex") {
      options.format = capture::ExportOptions::Format::Hex;
    } else if (command == "export" && a == "--chars") {
      options.format = capture::ExportOptions::Format::Chars;
    } else if (command == "export" && a == "--times") {
      options.times = true;
    } else if (command == "raw" && (a == "--from" || a == "--to") && at + 1 < args.size()) {
      if (!parseTime(args[at + 1], t)) {
        std::cerr << "porttool-capture: not a time: " << args[at + 1] << "\n";
        return 2;
      }
      (a == "--from" ? from : to) = t;
      ++at;
    } else if (name.empty() && !a.empty() && a[0] != '-') {
      name = a;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  const std::vector<capture::Recording> all = capture::readRecordings(folder);
  if (command == "list") return list(all);
  if (command != "export" && command != "raw") {
    std::cerr << kUsage;
    return 2;
  }
  const capture::Recording* chosen = nullptr;
  // No break: the recordings come oldest first, so without a name the last one left in `chosen` is
  // the newest. It points into `all`, which must stay unchanged until the output is done.
  for (const capture::Recording& r : all)
    if (name.empty() || r.name == name) chosen = &r;
  if (!chosen) {
    std::cerr << "porttool-capture: no recording " << (name.empty() ? "" : name + " ") << "in "
              << folder << "\n";
    return 1;
  }
  if (command == "export") {
    capture::exportText(*chosen, options, emit);
  } else {
    capture::forEachChunk(*chosen, [&](const capture::Part::Line& line, std::string_view bytes) {
      // Chunks are kept or dropped whole by their line's time, both bounds included: --to
      // 14:40:07Z leaves out one stamped 14:40:07.5. Skipping rather than stopping matters, as a
      // clock step can give a later chunk an earlier time.
      if (from && line.stamp.realUs < *from) return;
      if (to && line.stamp.realUs > *to) return;
      emit(bytes);
    });
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
