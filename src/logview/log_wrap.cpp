/*
 * Splits a line into rows at a given width, recording each row's start offset: wrapLine supplies
 * the first 0, wrapRowsFrom appends the later ones.
 */
#include "logview/log_wrap.h"

namespace porttool::logview {

void wrapRowsFrom(std::u16string_view chars, std::int64_t base, const CharWidths& widths,
                  double width, std::vector<std::int64_t>& rows) {
  const auto n = static_cast<std::int64_t>(chars.size());
  for (std::int64_t rowStart = 0;;) {
    std::int64_t afterBlank = -1;  // behind the row's last blank
    std::int64_t next = -1;        // where the next row begins
    double x = 0;
    for (std::int64_t i = rowStart; i < n; ++i) {
      const char16_t c = chars[static_cast<std::size_t>(i)];
      const double w = widths[c & 0xFF];
      if (c == u' ') {
        x += w;
        afterBlank = i + 1;
        continue;
      }
      // Blanks skip this test, so they may hang past the width; i > rowStart keeps one character
      // per row, however narrow, so the loop advances.
      if (x + w > width && i > rowStart) {
        // With widths of 1 and width 4, "ab cde" breaks at 3, "abcdef" at 4.
        next = afterBlank > rowStart ? afterBlank : i;
        break;
      }
      x += w;
    }
    if (next < 0) return;
    rows.push_back(base + next);
    rowStart = next;
  }
}

std::vector<std::int64_t> wrapLine(std::u16string_view chars, const CharWidths& widths,
                                   double width) {
  std::vector<std::int64_t> rows{0};
  wrapRowsFrom(chars, 0, widths, width, rows);
  return rows;
}

}  // namespace porttool::logview
