#include "logview/tile_colours.h"

#include <algorithm>
#include <cmath>

namespace porttool::logview {

namespace {

double channel(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
  const QColor rgb = c.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
         0.0722 * channel(rgb.blueF());
}

// `from` mixed with `to` by t (0: from, 1: to).
QColor mix(const QColor& from, const QColor& to, double t) {
  const QColor a = from.toRgb(), b = to.toRgb();
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TileColours tileColours(const QPalette& palette, bool selected) {
  TileColours c;
  c.tile = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  c.tile.setAlpha(255);
  const QColor behind = palette.color(selected ? QPalette::Highlight : QPalette::Base);
  c.digits = behind;
  c.digits.setAlpha(255);
  if (contrastRatio(c.tile, c.digits) >= kTileContrast) return c;
  // Towards black or white, whichever stands out more from the tile: one of them always reaches
  // the contrast. The least step that does keeps the palette's hue as far as it can.
  const QColor extreme = contrastRatio(c.tile, Qt::black) > contrastRatio(c.tile, Qt::white)
                             ? QColor(Qt::black)
                             : QColor(Qt::white);
  double low = 0, high = 1;
  for (int i = 0; i < 20; ++i) {
    const double t = (low + high) / 2;
    (contrastRatio(c.tile, mix(behind, extreme, t)) >= kTileContrast ? high : low) = t;
  }
  c.digits = mix(behind, extreme, high);
  return c;
}

}  // namespace porttool::logview
