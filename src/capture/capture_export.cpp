#include "capture/capture_export.h"

#include "log/log_item.h"
#include "log/receive_log.h"

#include <string>
#include <vector>

namespace porttool::capture {

void exportText(const Recording& recording, const ExportOptions& options,
                const std::function<void(std::string_view)>& out) {
  log::ReceiveLog log;
  log.SetText("\r\n");                  // as the window starts it
  std::vector<std::int64_t> lineTimes;  // the first byte's, per line that has one
  std::vector<log::LogItem> items;
  forEachChunk(recording, [&](const Part::Line& line, std::string_view bytes) {
    bool hex = line.hex;
    if (options.format == ExportOptions::Format::Hex) hex = true;
    if (options.format == ExportOptions::Format::Chars) hex = false;
    items.clear();
    for (const char c : bytes) items.push_back(log::LogItem{static_cast<std::uint8_t>(c), hex});
    log.AppendToLog(items);
    if (!options.times) return;
    const log::LogStore& store = log.store();
    while (static_cast<std::int64_t>(lineTimes.size()) < store.lineCount() &&
           store.lineLength(static_cast<std::int64_t>(lineTimes.size())) > 0)
      lineTimes.push_back(line.stamp.realUs);
    // Lines that stayed empty before this chunk (the start-up line) get no time.
    while (static_cast<std::int64_t>(lineTimes.size()) + 1 < store.lineCount())
      lineTimes.push_back(-1);
  });
  if (!options.times) {
    log.save(out);
    return;
  }
  // One line at a time, its time before it.
  const std::string text = log.bytes();
  std::size_t at = 0;
  std::size_t index = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    if (index < lineTimes.size() && lineTimes[index] >= 0) {
      out(utcText(lineTimes[index]));
      out(" ");
    }
    out(std::string_view(text).substr(at, end - at));
    at = end;
    ++index;
  }
}

}  // namespace porttool::capture
