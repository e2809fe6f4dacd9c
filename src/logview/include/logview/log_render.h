#pragma once

#include "log/log_store.h"
#include "logview/log_layout.h"
#include "logview/log_wrap.h"
#include "logview/tile_colours.h"

#include <QChar>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <cstdint>
#include <unordered_map>

class QPainter;
class QPalette;

namespace porttool {
class CodePage;
}

namespace porttool::logview {

// How the log's characters look: each byte's glyph in the font, or, for a byte with no visible
// glyph of its own (control bytes, and code-page characters that draw nothing, such as a soft
// hyphen or a byte the code page leaves undefined), its value in two hex digits on a small tile;
// their widths, the row height, and the painting of a row.
class LogRenderer {
 public:
  using Pos = log::LogStore::Pos;

  // The code page must outlive the renderer.
  explicit LogRenderer(const CodePage& codePage);

  // Measures the characters in `font`.
  void setFont(const QFont& font);

  const CharWidths& widths() const { return widths_; }
  int rowHeight() const { return rowHeight_; }
  int ascent() const { return ascent_; }
  // Whether the byte is drawn as two hex digits on a tile.
  bool drawsAsMark(std::uint8_t byte) const { return marked_[byte]; }

  // What a paint's rows leave to be drawn together: their glyphs, one run per colour for all of
  // them ([1] the selected ones), drawn by drawInk() over the rows' highlights and tiles.
  struct Ink {
    QList<quint32> glyphs[2];
    QList<QPointF> places[2];
    void clear() {
      for (QList<quint32>& g : glyphs) g.clear();
      for (QList<QPointF>& p : places) p.clear();
    }
  };

  // Paints a row with its top left at `origin`, the characters in [selFrom, selTo) selected; a
  // selected line break shows as a blank's width behind the line's last row. With `ink`, the
  // row's glyphs are added to it rather than drawn at once.
  void drawRow(QPainter& painter, const QPalette& palette, const log::LogStore& store,
               const LogLayout& layout, const RowSpot& spot, const QPointF& origin, Pos selFrom,
               Pos selTo, Ink* ink = nullptr) const;
  // Draws the glyphs the rows added and empties `ink`.
  void drawInk(QPainter& painter, const QPalette& palette, Ink& ink) const;

  // Paints the tile of a byte drawn as a mark afresh where a row puts one at `at`: its outline
  // filled and its digits. drawRow() draws the same, copying it from a picture.
  void drawTile(QPainter& painter, const QPalette& palette, std::uint8_t byte, bool selected,
                const QPointF& at) const;

 private:
  static constexpr quint32 kNoGlyph = 0xFFFFFFFF;

  // The tiles' colours, plain [0] and selected [1], for the palette's text colours. Finding them
  // takes a search where the pair is too close, so they are found again only when the palette's
  // colours change, not for every row of every paint.
  const TileColours* tilesFor(const QPalette& palette) const;
  struct TileMemo {
    std::array<QColor, 4> from;  // Text, Base, HighlightedText, Highlight
    std::array<TileColours, 2> tiles;
    bool valid = false;
  };
  mutable TileMemo tileMemo_;
  // A tile's outline at the row's top left, made once for its width and the row's height.
  const QPainterPath& tileShape(double width) const;
  mutable QPainterPath tileShape_;
  mutable double tileShapeWidth_ = -1;
  mutable int tileShapeHeight_ = -1;
  // Copies a tile, its place at `at`, from a picture of it when the painter only moves; false
  // when it must be painted afresh.
  bool blitTile(QPainter& painter, const QPalette& palette, std::uint8_t byte, bool selected,
                const QPointF& at) const;
  // The tiles' pictures by byte, selection and antialiasing, for one pixel ratio. Dropped when
  // the font or the tiles' colours change; a pixel ratio of its own makes them anew.
  mutable std::unordered_map<unsigned, QImage> tilePictures_;
  mutable double tilePicturesRatio_ = 0;

  std::array<QChar, 256> glyphs_;   // each byte's character as drawn
  std::array<bool, 256> marked_{};  // drawn as a tile with its hex digits
  CharWidths widths_{};
  QRawFont rawFont_;  // the font's own glyphs, drawn in runs
  std::array<quint32, 256> glyphIndex_{};
  QFont markFont_;  // the marks' digits
  QRawFont markRaw_;
  std::array<quint32, 16> digitGlyph_{};
  std::array<double, 16> digitAdvance_{};
  double markWidth_ = 0;
  double markSqueeze_ = 1;  // how much narrower than the font has them the digits are drawn
  int rowHeight_ = 1;
  int ascent_ = 0;
};

}  // namespace porttool::logview
