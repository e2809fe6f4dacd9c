#include "logview/log_wrap.h"

namespace porttool::logview {

std::vector<std::int64_t> wrapLine(std::u16string_view chars, const CharWidths& widths,
                                   double width) {
  std::vector<std::int64_t> rows{0};
  const auto n = static_cast<std::int64_t>(chars.size());
  std::int64_t rowStart = 0;
  std::int64_t afterBlank = -1;  // behind the row's last blank
  double x = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const char16_t c = chars[static_cast<std::size_t>(i)];
    const double w = widths[c & 0xFF];
    if (c == u' ') {
      x += w;
      afterBlank = i + 1;
      continue;
    }
    if (x + w > width && i > rowStart) {
      rowStart = afterBlank > rowStart ? afterBlank : i;
      rows.push_back(rowStart);
      afterBlank = -1;
      x = 0;
      for (std::int64_t j = rowStart; j < i; ++j)
        x += widths[chars[static_cast<std::size_t>(j)] & 0xFF];
    }
    x += w;
  }
  return rows;
}

}  // namespace porttool::logview
