// Tiles copied from their pictures look exactly as tiles painted afresh, wherever a row puts them
// on the pixels: whole and fractional places, a moved painter, two pixel ratios, antialiasing on
// and off, plain and selected.
#include "logview/log_render.h"

#include "log/log_store.h"
#include "logview/log_layout.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <string>

namespace porttool::logview {
namespace {

// The translation and the origin add up: with MovedPainter the row starts at 1 + 2.5 = 3.5 across
// and 1 + 3.125 = 4.125 down, in logical pixels that the ratio then scales.
struct PlaceCase {
  const char* name;
  QPointF origin;  // the row's top left
  QPointF moved;   // the painter's own translation
  double ratio;
  bool antialiased;
};

class TilePictures : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(TilePictures, LookAsTilesPaintedAfresh) {
  const PlaceCase& c = GetParam();
  CodePage codePage;
  LogRenderer renderer(codePage);
  QFont font(QStringLiteral("Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  renderer.setFont(font);
  // Every byte the box draws as a tile, twice over so that the second row copies pictures the
  // first one made.
  std::u16string chars;
  // The counter is an int because an 8-bit one would wrap at 255 and never reach 256.
  for (int b = 0; b < 256; ++b)
    if (renderer.drawsAsMark(static_cast<std::uint8_t>(b))) chars += static_cast<char16_t>(b);
  // Taken before the doubling, so the second copy of mark i stands at index marks + i.
  const std::size_t marks = chars.size();
  chars += chars;
  log::LogStore store;
  store.insert(0, chars);
  LogLayout layout(store);
  // A width this large keeps all the characters in one row, so RowSpot{0, 0} covers them all.
  layout.setMetrics(renderer.widths(), 1e6);
  QPalette pal;
  pal.setColor(QPalette::Base, QColor(0xfd, 0xfd, 0xf8));
  pal.setColor(QPalette::Text, QColor(0x20, 0x30, 0x40));
  pal.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
  pal.setColor(QPalette::HighlightedText, Qt::white);
  // The selection starts inside the first copy and ends inside the second, so marks come both
  // plain and selected: mark 0 is plain at index 0 and selected at index marks, mark 9 is selected
  // at 9 and plain at marks + 9.
  const LogRenderer::Pos selFrom = 5, selTo = static_cast<LogRenderer::Pos>(marks + 9);

  const double width = 2 * marks * renderer.widths()[0] + 40;
  // The image is sized in device pixels, while the painting is in logical ones. The spare 40 and
  // 10 leave room for the origin and the translation.
  const QSize size(static_cast<int>(width * c.ratio), (renderer.rowHeight() + 10) * c.ratio);
  auto canvas = [&] {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(c.ratio);
    image.fill(pal.color(QPalette::Base));
    return image;
  };
  QImage copied = canvas();
  {
    QPainter painter(&copied);
    painter.setRenderHint(QPainter::Antialiasing, c.antialiased);
    painter.translate(c.moved);
    renderer.drawRow(painter, pal, store, layout, RowSpot{0, 0}, c.origin, selFrom, selTo);
  }
  QImage afresh = canvas();
  {
    QPainter painter(&afresh);
    painter.setRenderHint(QPainter::Antialiasing, c.antialiased);
    painter.translate(c.moved);
    // The place adds up unrounded, so a fractional origin stays fractional for the tiles that
    // follow.
    double x = c.origin.x();
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const auto byte = static_cast<std::uint8_t>(chars[i]);
      const double w = renderer.widths()[byte];
      const bool selected =
          static_cast<LogRenderer::Pos>(i) >= selFrom && static_cast<LogRenderer::Pos>(i) < selTo;
      // The highlight goes down before the tile, as filling afterwards would cover the mark.
      if (selected)
        painter.fillRect(QRectF(x, c.origin.y(), w, renderer.rowHeight()),
                         pal.color(QPalette::Highlight));
      renderer.drawTile(painter, pal, byte, selected, QPointF(x, c.origin.y()));
      x += w;
    }
  }
  // Two blank images would also agree pixel for pixel, so the comparison counts only once the row
  // is known to have drawn something.
  ASSERT_NE(copied, canvas()) << "the row drew nothing";
  // Differences are counted over device pixels and reported once, instead of one failure for each
  // pixel.
  int differing = 0;
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      if (copied.pixel(x, y) != afresh.pixel(x, y)) ++differing;
  EXPECT_EQ(differing, 0) << "pixels that differ";
}

INSTANTIATE_TEST_SUITE_P(
    Places, TilePictures,
    ::testing::Values(PlaceCase{"Whole", {4, 3}, {0, 0}, 1, false},
                      PlaceCase{"WholeAntialiased", {4, 3}, {0, 0}, 1, true},
                      PlaceCase{"Fractional", {3.3, 2.75}, {0, 0}, 1, false},
                      PlaceCase{"FractionalAntialiased", {3.3, 2.75}, {0, 0}, 1, true},
                      PlaceCase{"MovedPainter", {1, 1}, {2.5, 3.125}, 1, true},
                      PlaceCase{"DoubleRatio", {4, 3}, {0, 0}, 2, false},
                      PlaceCase{"DoubleRatioFractional", {3.3, 2.75}, {0, 0}, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace porttool::logview
