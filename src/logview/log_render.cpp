#include "logview/log_render.h"

#include "logview/tile_colours.h"
#include "text/code_page.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QList>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace porttool::logview {

namespace {

// A character that draws nothing a reader could tell from another: control characters, format
// characters such as the soft hyphen, private-use and unassigned code points (bytes the code
// page leaves undefined).
bool drawsNothing(QChar c) {
  switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

// Windows' font engine gives the narrowed digits other shades in a picture than on the tile in
// place, so there every tile is painted afresh where the layout puts it.
#ifdef Q_OS_WIN
constexpr bool kTilePictures = false;
#else
constexpr bool kTilePictures = true;
#endif

// The device's pixels as a painter reaches them: whole ones when it only moves (a scale or a turn
// has none to snap to).
struct PixelGrid {
  explicit PixelGrid(const QPainter& painter) {
    const QTransform& world = painter.worldTransform();
    const QPaintDevice* device = painter.device();
    if (world.type() > QTransform::TxTranslate || !device) return;
    ratio = device->devicePixelRatioF();
    whole = ratio > 0;
    if (!whole) ratio = 1;
    moved = QPointF(world.dx(), world.dy());
  }
  // The nearest whole pixel's place, in the painter's coordinates.
  double x(double at) const {
    return whole ? std::round((at + moved.x()) * ratio) / ratio - moved.x() : at;
  }
  double y(double at) const {
    return whole ? std::round((at + moved.y()) * ratio) / ratio - moved.y() : at;
  }
  // Where a row puts a tile whose place is `at`: on the nearest whole pixel, so that a tile of a
  // kind is always the same picture; `at` itself where tiles are not copied from pictures.
  QPointF tileAt(const QPointF& at) const {
    return kTilePictures ? QPointF(x(at.x()), y(at.y())) : at;
  }

  bool whole = false;
  double ratio = 1;
  QPointF moved;
};

}  // namespace

LogRenderer::LogRenderer(const CodePage& codePage) {
  for (int b = 0; b < 256; ++b) {
    glyphs_[b] = codePage.toChar(static_cast<std::uint8_t>(b));
    marked_[b] = b < 0x20 || b == 0x7F || drawsNothing(glyphs_[b]);
  }
}

void LogRenderer::setFont(const QFont& font) {
  tilePictures_.clear();
  const QFontMetricsF metrics(font);
  rowHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
  ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
  // The marks' digits in a smaller face of the same font, so that a line of marked characters is
  // about as wide as a line of ordinary ones.
  markFont_ = font;
  if (font.pointSizeF() > 0)
    markFont_.setPointSizeF(std::max(5.0, font.pointSizeF() * 0.875));
  else
    markFont_.setPixelSize(std::max(7, static_cast<int>(std::lround(font.pixelSize() * 0.875))));
  const QFontMetricsF smallMetrics(markFont_);
  double digit = 0;
  for (char16_t c : u"0123456789ABCDEF") {
    if (c) digit = std::max(digit, smallMetrics.horizontalAdvance(QChar(c)));
  }
  // Hardly wider than the font's widest letter, so that a line of thirty of them with their
  // commas fits where a line of letters does: the digits are drawn narrower when they would not.
  const double widest = std::floor(metrics.horizontalAdvance(QChar(u'W')) * 1.15);
  markSqueeze_ = std::min(1.0, std::max(widest - 2, 4.0) / (2 * digit));
  markWidth_ = std::ceil(2 * digit * markSqueeze_ + 2);
  for (int b = 0; b < 256; ++b)
    widths_[b] = marked_[b] ? markWidth_ : metrics.horizontalAdvance(glyphs_[b]);
  // The glyphs of the font itself, drawn in runs; a character it lacks is drawn on its own.
  rawFont_ = QRawFont::fromFont(font);
  for (int b = 0; b < 256; ++b) {
    glyphIndex_[b] = kNoGlyph;
    if (marked_[b] || !rawFont_.isValid() || !rawFont_.supportsCharacter(glyphs_[b])) continue;
    const QList<quint32> index = rawFont_.glyphIndexesForString(QString(glyphs_[b]));
    if (index.size() == 1 && index[0] != 0) glyphIndex_[b] = index[0];
  }
  markRaw_ = QRawFont::fromFont(markFont_);
  for (int d = 0; d < 16; ++d) {
    const QList<quint32> index =
        markRaw_.glyphIndexesForString(QString(QChar(u"0123456789ABCDEF"[d])));
    digitGlyph_[d] = index.value(0);
    const QList<QPointF> advance = markRaw_.advancesForGlyphIndexes(index);
    digitAdvance_[d] = advance.isEmpty() ? 0 : advance[0].x();
  }
}

const QPainterPath& LogRenderer::tileShape(double width) const {
  if (tileShapeWidth_ != width || tileShapeHeight_ != rowHeight_) {
    tileShape_ = QPainterPath();
    tileShape_.addRoundedRect(QRectF(0.5, 1, width - 1, rowHeight_ - 2), 2, 2);
    tileShapeWidth_ = width;
    tileShapeHeight_ = rowHeight_;
  }
  return tileShape_;
}

const TileColours* LogRenderer::tilesFor(const QPalette& pal) const {
  const std::array<QColor, 4> from = {pal.color(QPalette::Text), pal.color(QPalette::Base),
                                      pal.color(QPalette::HighlightedText),
                                      pal.color(QPalette::Highlight)};
  if (!tileMemo_.valid || tileMemo_.from != from) {
    tileMemo_.from = from;
    tileMemo_.tiles = {tileColours(pal, false), tileColours(pal, true)};
    tileMemo_.valid = true;
    tilePictures_.clear();
  }
  return tileMemo_.tiles.data();
}

void LogRenderer::drawTile(QPainter& painter, const QPalette& pal, std::uint8_t byte, bool selected,
                           const QPointF& at) const {
  // Digits on a tile of the text's colour: a byte with no glyph of its own, plainly not a HEX
  // item.
  const QPointF place = PixelGrid(painter).tileAt(at);
  const TileColours& colours = tilesFor(pal)[selected ? 1 : 0];
  const double w = widths_[byte];
  painter.fillPath(tileShape(w).translated(place), colours.tile);
  const int hi = byte >> 4, lo = byte & 15;
  const double baseline = place.y() + (rowHeight_ + markRaw_.ascent() - markRaw_.descent()) / 2;
  // In the narrowed digits' own coordinates.
  const double dx =
      (place.x() + w / 2) / markSqueeze_ - (digitAdvance_[hi] + digitAdvance_[lo]) / 2;
  QGlyphRun run;
  run.setRawFont(markRaw_);
  run.setGlyphIndexes({digitGlyph_[hi], digitGlyph_[lo]});
  run.setPositions({QPointF(dx, baseline), QPointF(dx + digitAdvance_[hi], baseline)});
  painter.save();
  painter.scale(markSqueeze_, 1);
  painter.setPen(colours.digits);
  painter.drawGlyphRun(QPointF(), run);
  painter.restore();
}

bool LogRenderer::blitTile(QPainter& painter, const QPalette& pal, std::uint8_t byte, bool selected,
                           const QPointF& at) const {
  const PixelGrid grid(painter);
  const double ratio = grid.ratio;
  if (!kTilePictures || !grid.whole || ratio > 16) return false;
  if (ratio != tilePicturesRatio_) {
    tilePictures_.clear();
    tilePicturesRatio_ = ratio;
  }
  const bool smooth = painter.testRenderHint(QPainter::Antialiasing);
  const unsigned key = byte | unsigned{selected} << 8 | unsigned{smooth} << 9;
  auto found = tilePictures_.find(key);
  if (found == tilePictures_.end()) {
    // The tile painted afresh on a whole pixel, which is where a row puts every tile: the copy
    // is the same, pixel for pixel, and costs far less than filling the outline and drawing the
    // narrowed digits each time.
    const QSize size(static_cast<int>(std::ceil(widths_[byte] * ratio)) + 2,
                     static_cast<int>(std::ceil(rowHeight_ * ratio)) + 2);
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    picture.setDevicePixelRatio(ratio);
    {
      QPainter tile(&picture);
      tile.setRenderHints(painter.renderHints());
      drawTile(tile, pal, byte, selected, QPointF(0, 0));
    }
    found = tilePictures_.emplace(key, std::move(picture)).first;
  }
  painter.drawImage(grid.tileAt(at), found->second);
  return true;
}

void LogRenderer::drawRow(QPainter& painter, const QPalette& pal, const log::LogStore& store,
                          const LogLayout& layout, const RowSpot& spot, const QPointF& origin,
                          Pos selFrom, Pos selTo, Ink* ink) const {
  const Pos start = layout.rowStart(spot);
  const Pos end = layout.rowEnd(spot);
  const std::u16string chars = store.text(start, end);
  const double y = origin.y();
  const QColor inkColour[2] = {pal.color(QPalette::Text), pal.color(QPalette::HighlightedText)};
  const QColor highlight = pal.color(QPalette::Highlight);
  // The glyphs go out in one run per colour, each on the whole pixel nearest the place the
  // layout gives it, so that caret, selection and text always agree; [1] is the selected part.
  Ink own;
  Ink& out = ink ? *ink : own;
  const TileColours* tiles = tilesFor(pal);
  // Tiles under a painter that scales or turns are painted afresh: the row's outlines of one
  // colour in one fill, their digits in one run.
  QPainterPath tilePaths[2];
  QList<quint32> digits[2];
  QList<QPointF> digitPlaces[2];
  const double baseline = y + ascent_;
  const double digitDrop = (rowHeight_ + markRaw_.ascent() - markRaw_.descent()) / 2;
  const PixelGrid grid(painter);
  const double glyphY = grid.y(baseline);
  double x = origin.x();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(chars[i] & 0xFF);
    const double w = widths_[byte];
    const Pos pos = start + static_cast<Pos>(i);
    const int selected = pos >= selFrom && pos < selTo ? 1 : 0;
    if (selected) painter.fillRect(QRectF(x, y, w, rowHeight_), highlight);
    if (marked_[byte]) {
      // Digits on a tile of the text's colour: a byte with no glyph of its own, plainly not a
      // HEX item.
      if (!blitTile(painter, pal, byte, selected != 0, QPointF(x, y))) {
        // Where drawTile() puts it.
        const QPointF place = grid.tileAt(QPointF(x, y));
        tilePaths[selected].addPath(tileShape(w).translated(place));
        const int hi = byte >> 4, lo = byte & 15;
        const double digitBaseline = place.y() + digitDrop;
        // In the narrowed digits' own coordinates.
        double dx =
            (place.x() + w / 2) / markSqueeze_ - (digitAdvance_[hi] + digitAdvance_[lo]) / 2;
        digits[selected] << digitGlyph_[hi] << digitGlyph_[lo];
        digitPlaces[selected] << QPointF(dx, digitBaseline);
        dx += digitAdvance_[hi];
        digitPlaces[selected] << QPointF(dx, digitBaseline);
      }
    } else if (glyphIndex_[byte] != kNoGlyph) {
      out.glyphs[selected].append(glyphIndex_[byte]);
      out.places[selected].append(QPointF(grid.x(x), glyphY));
    } else {
      // A character the font lacks: Qt finds another font that has it.
      painter.setPen(inkColour[selected]);
      painter.drawText(QPointF(x, baseline), QString(glyphs_[byte]));
    }
    x += w;
  }
  for (int selected : {0, 1}) {
    if (!tilePaths[selected].isEmpty()) painter.fillPath(tilePaths[selected], tiles[selected].tile);
    if (!digits[selected].isEmpty()) {
      QGlyphRun run;
      run.setRawFont(markRaw_);
      run.setGlyphIndexes(digits[selected]);
      run.setPositions(digitPlaces[selected]);
      painter.save();
      painter.scale(markSqueeze_, 1);
      painter.setPen(tiles[selected].digits);
      painter.drawGlyphRun(QPointF(), run);
      painter.restore();
    }
  }
  // A selected line break shows as a blank's width behind its line's last row.
  const bool lastRow = spot.row + 1 == layout.rowCount(spot.line);
  if (lastRow && end >= selFrom && end < selTo && end < store.size())
    painter.fillRect(QRectF(x, y, widths_[' '], rowHeight_), highlight);
  if (!ink) drawInk(painter, pal, own);
}

void LogRenderer::drawInk(QPainter& painter, const QPalette& pal, Ink& ink) const {
  const QColor colour[2] = {pal.color(QPalette::Text), pal.color(QPalette::HighlightedText)};
  for (int selected : {0, 1}) {
    if (ink.glyphs[selected].isEmpty()) continue;
    {
      QGlyphRun run;
      run.setRawFont(rawFont_);
      run.setGlyphIndexes(ink.glyphs[selected]);
      run.setPositions(ink.places[selected]);
      painter.setPen(colour[selected]);
      painter.drawGlyphRun(QPointF(), run);
    }
    // Once the run has let go of them, so that the lists keep their room for the next paint.
    ink.glyphs[selected].clear();
    ink.places[selected].clear();
  }
}

}  // namespace porttool::logview
