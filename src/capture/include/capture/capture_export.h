#pragma once

#include "capture/capture_reader.h"

#include <functional>
#include <string_view>

namespace porttool::capture {

struct ExportOptions {
  enum class Format { AsRead, Hex, Chars };
  // AsRead: each chunk in the HEX state it was read under, as the log showed it.
  Format format = Format::AsRead;
  // The arrival time of each line's first byte (UTC) before the line.
  bool times = false;
};

// The log's text of the recording: what the log would have shown had reception stayed on from
// the start, by the log's own line rule (the start-up empty line, 60-character lines, CR LF),
// handed out in pieces.
void exportText(const Recording& recording, const ExportOptions& options,
                const std::function<void(std::string_view)>& out);

}  // namespace porttool::capture
