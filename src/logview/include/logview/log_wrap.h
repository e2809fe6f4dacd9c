#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace porttool::logview {

// How wide each of the 256 characters is drawn, in pixels.
using CharWidths = std::array<double, 256>;

// Where the rows of a line begin when it is shown `width` pixels wide (offsets into its
// characters; the first row begins at 0). A row ends after the last blank that lets it fit, or
// else after the last character that fits; blanks never push a row over (they hang past the
// edge), and every row holds at least one character.
//
// Each row follows from where it begins and the characters up to the first one that does not
// fit, so a line can be wrapped on from the start of any of its rows (wrapRowsFrom).
std::vector<std::int64_t> wrapLine(std::u16string_view chars, const CharWidths& widths,
                                   double width);

// The rows behind one that begins at `base`: `chars` are the line's characters from there to
// its end; the starts of the rows after the first are appended to `rows`.
void wrapRowsFrom(std::u16string_view chars, std::int64_t base, const CharWidths& widths,
                  double width, std::vector<std::int64_t>& rows);

}  // namespace porttool::logview
