// The colours of the tiles that stand for bytes without a glyph: digits that stand out from
// their tile by at least 4.5 : 1 in every state, light and dark, taken from the palette.
#include "logview/tile_colours.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>

#include <cstdio>

namespace porttool::logview {
namespace {

QPalette paletteOf(QColor base, QColor text, QColor highlight, QColor highlightedText) {
  QPalette p;
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, highlightedText);
  return p;
}

TEST(TileColours, ContrastOfKnownPairs) {
  EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
  EXPECT_NEAR(contrastRatio(QColor(0x30, 0x8c, 0xc6), Qt::white), 3.6, 0.1);
}

TEST(TileColours, DigitsStandOutInEveryState) {
  struct Theme {
    const char* name;
    QPalette palette;
  };
  const Theme themes[] = {
      {"the style's own", QApplication::style()->standardPalette()},
      {"light, mid-blue selection",
       paletteOf(Qt::white, Qt::black, QColor(0x30, 0x8c, 0xc6), Qt::white)},
      {"light, pale selection",
       paletteOf(Qt::white, Qt::black, QColor(0xcc, 0xe8, 0xff), Qt::black)},
      {"dark", paletteOf(QColor(0x23, 0x26, 0x29), QColor(0xef, 0xf0, 0xf1),
                         QColor(0x3d, 0xae, 0xe9), QColor(0xef, 0xf0, 0xf1))},
      {"dark, grey text", paletteOf(QColor(0x2b, 0x2b, 0x2b), QColor(0x90, 0x90, 0x90),
                                    QColor(0x50, 0x50, 0x50), QColor(0x80, 0x80, 0x80))},
  };
  std::printf("%-28s %-10s %-9s %-9s %s\n", "palette", "state", "tile", "digits", "contrast");
  for (const Theme& theme : themes) {
    for (bool selected : {false, true}) {
      SCOPED_TRACE(std::string(theme.name) + (selected ? ", selected" : ", unselected"));
      const TileColours c = tileColours(theme.palette, selected);
      const double ratio = contrastRatio(c.tile, c.digits);
      std::printf("%-28s %-10s %-9s %-9s %5.1f : 1\n", theme.name,
                  selected ? "selected" : "unselected", qPrintable(c.tile.name()),
                  qPrintable(c.digits.name()), ratio);
      EXPECT_GE(ratio, kTileContrast);
      // The tile is the text's colour of that state.
      EXPECT_EQ(c.tile.rgb(),
                theme.palette.color(selected ? QPalette::HighlightedText : QPalette::Text).rgb());
      // Where the palette's own pair is enough, the digits keep the colour behind the text.
      const QColor behind = theme.palette.color(selected ? QPalette::Highlight : QPalette::Base);
      if (contrastRatio(c.tile, behind) >= kTileContrast) {
        EXPECT_EQ(c.digits.rgb(), behind.rgb());
      }
    }
  }
}

}  // namespace
}  // namespace porttool::logview
