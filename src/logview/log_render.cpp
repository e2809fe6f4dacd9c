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

}  // namespace

LogRenderer::LogRenderer(const CodePage& codePage) {
  for (int b = 0; b < 256; ++b) {
    glyphs_[b] = codePage.toChar(static_cast<std::uint8_t>(b));
    marked_[b] = b < 0x20 || b == 0x7F || drawsNothing(glyphs_[b]);
  }
}

void LogRenderer::setFont(const QFont& font) {
  outlinePictures_.clear();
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
    outlinePictures_.clear();
  }
  return tileMemo_.tiles.data();
}

void LogRenderer::drawTile(QPainter& painter, const QPalette& pal, std::uint8_t byte, bool selected,
                           const QPointF& at) const {
  // Digits on a tile of the text's colour: a byte with no glyph of its own, plainly not a HEX
  // item.
  const TileColours& colours = tilesFor(pal)[selected ? 1 : 0];
  const double w = widths_[byte];
  painter.fillPath(tileShape(w).translated(at), colours.tile);
  const int hi = byte >> 4, lo = byte & 15;
  const double baseline = at.y() + (rowHeight_ + markRaw_.ascent() - markRaw_.descent()) / 2;
  // In the narrowed digits' own coordinates.
  const double dx = (at.x() + w / 2) / markSqueeze_ - (digitAdvance_[hi] + digitAdvance_[lo]) / 2;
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

std::size_t LogRenderer::OutlinePlaceHash::operator()(const OutlinePlace& p) const noexcept {
  std::size_t h = std::hash<double>()(p.phaseX);
  for (const std::size_t part :
       {std::hash<double>()(p.phaseY), std::hash<double>()(p.ratio), std::hash<double>()(p.width),
        std::size_t{p.selected} << 1 | std::size_t{p.smooth}})
    h = h * 1000003 ^ part;
  return h;
}

bool LogRenderer::blitOutline(QPainter& painter, double width, const QColor& colour, bool selected,
                              const QPointF& at) const {
  const QTransform& world = painter.worldTransform();
  QPaintDevice* device = painter.device();
  if (world.type() > QTransform::TxTranslate || !device) return false;
  const double ratio = device->devicePixelRatioF();
  if (!(ratio > 0) || ratio > 16) return false;
  // Where the tile falls on the device's pixels: the whole pixel the picture goes to, and the
  // tile's offset within it, which is all that changes how its edges come out. Glyph advances
  // are in 64ths of a pixel, so a row's tiles take at most 64 offsets.
  const QPointF onDevice = (at + QPointF(world.dx(), world.dy())) * ratio;
  const double pixelX = std::floor(onDevice.x()), pixelY = std::floor(onDevice.y());
  const OutlinePlace key{onDevice.x() - pixelX,
                         onDevice.y() - pixelY,
                         ratio,
                         width,
                         selected,
                         painter.testRenderHint(QPainter::Antialiasing)};
  auto found = outlinePictures_.find(key);
  if (found == outlinePictures_.end()) {
    // Bounded for a painter that moves by odd amounts; a log's own rows never come near it.
    if (outlinePictures_.size() >= 1024) outlinePictures_.clear();
    const QSize size(static_cast<int>(std::ceil(width * ratio)) + 2,
                     static_cast<int>(std::ceil(rowHeight_ * ratio)) + 2);
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    picture.setDevicePixelRatio(ratio);
    {
      QPainter outline(&picture);
      outline.setRenderHints(painter.renderHints());
      outline.fillPath(tileShape(width).translated(key.phaseX / ratio, key.phaseY / ratio), colour);
    }
    found = outlinePictures_.emplace(key, std::move(picture)).first;
  }
  painter.drawImage(QPointF(pixelX / ratio - world.dx(), pixelY / ratio - world.dy()),
                    found->second);
  return true;
}

void LogRenderer::drawRow(QPainter& painter, const QPalette& pal, const log::LogStore& store,
                          const LogLayout& layout, const RowSpot& spot, const QPointF& origin,
                          Pos selFrom, Pos selTo) const {
  const Pos start = layout.rowStart(spot);
  const Pos end = layout.rowEnd(spot);
  const std::u16string chars = store.text(start, end);
  const double y = origin.y();
  const QColor ink[2] = {pal.color(QPalette::Text), pal.color(QPalette::HighlightedText)};
  const QColor highlight = pal.color(QPalette::Highlight);
  // The row's glyphs go out in one run per colour, at the places the layout gives them, so that
  // caret, selection and text always agree; [1] is the selected part.
  QList<quint32> glyphs[2], digits[2];
  QList<QPointF> places[2], digitPlaces[2];
  const TileColours* tiles = tilesFor(pal);
  // The row's tiles, filled at once for each colour when they are not copied from a picture.
  QPainterPath tilePaths[2];
  const double baseline = y + ascent_;
  const double digitBaseline = y + (rowHeight_ + markRaw_.ascent() - markRaw_.descent()) / 2;
  double x = origin.x();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(chars[i] & 0xFF);
    const double w = widths_[byte];
    const Pos pos = start + static_cast<Pos>(i);
    const int selected = pos >= selFrom && pos < selTo ? 1 : 0;
    if (selected) painter.fillRect(QRectF(x, y, w, rowHeight_), highlight);
    if (marked_[byte]) {
      // Digits on a tile of the text's colour: a byte with no glyph of its own, plainly not a
      // HEX item. The tile's outline is copied from a picture made once for each place within a
      // pixel: filling the rounded outline afresh costs far more than the copy.
      if (!blitOutline(painter, w, tiles[selected].tile, selected != 0, QPointF(x, y)))
        tilePaths[selected].addPath(tileShape(w).translated(x, y));
      const int hi = byte >> 4, lo = byte & 15;
      // In the narrowed digits' own coordinates.
      double dx = (x + w / 2) / markSqueeze_ - (digitAdvance_[hi] + digitAdvance_[lo]) / 2;
      digits[selected] << digitGlyph_[hi] << digitGlyph_[lo];
      digitPlaces[selected] << QPointF(dx, digitBaseline);
      dx += digitAdvance_[hi];
      digitPlaces[selected] << QPointF(dx, digitBaseline);
    } else if (glyphIndex_[byte] != kNoGlyph) {
      glyphs[selected] << glyphIndex_[byte];
      places[selected] << QPointF(x, baseline);
    } else {
      // A character the font lacks: Qt finds another font that has it.
      painter.setPen(ink[selected]);
      painter.drawText(QPointF(x, baseline), QString(glyphs_[byte]));
    }
    x += w;
  }
  for (int selected : {0, 1}) {
    if (!tilePaths[selected].isEmpty()) painter.fillPath(tilePaths[selected], tiles[selected].tile);
    if (!glyphs[selected].isEmpty()) {
      QGlyphRun run;
      run.setRawFont(rawFont_);
      run.setGlyphIndexes(glyphs[selected]);
      run.setPositions(places[selected]);
      painter.setPen(ink[selected]);
      painter.drawGlyphRun(QPointF(), run);
    }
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
}

}  // namespace porttool::logview
