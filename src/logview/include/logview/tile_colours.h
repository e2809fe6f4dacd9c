#pragma once

#include <QColor>
#include <QPalette>

namespace porttool::logview {

// The contrast of two colours as the Web Content Accessibility Guidelines measure it, from 1
// (the same) to 21 (black and white).
double contrastRatio(const QColor& a, const QColor& b);

// The least contrast the digits of a tile keep against the tile.
inline constexpr double kTileContrast = 4.5;

// How a byte drawn as a tile is coloured: a tile in the text's colour, its digits in the colour
// behind the text; where the palette's pair is too close (a selection's white on a mid blue), the
// digits are taken lighter or darker until they stand out by kTileContrast.
struct TileColours {
  QColor tile;
  QColor digits;
};
TileColours tileColours(const QPalette& palette, bool selected);

}  // namespace porttool::logview
