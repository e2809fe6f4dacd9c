#include "log_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace porttool::logview {

LogScrollBar::LogScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

LogScrollBar::Look LogScrollBar::look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  Look look;
  look.handle =
      style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  // The arrows are drawn as they can be used.
  look.atStart = option.sliderValue <= option.minimum;
  look.atEnd = option.sliderValue >= option.maximum;
  return look;
}

QRegion LogScrollBar::changed(const Look& was, const Look& now) const {
  // Where the handle was and where it is, with a little room for its outline; the rest of the
  // groove looks the same whatever the handle does. Painting only there keeps the style's
  // gradients to a few lines, which Qt fills on the window's thread instead of its pool.
  const auto across = [this](const QRect& handle) {
    return QRect(0, handle.top() - 2, width(), handle.height() + 4);
  };
  QRegion region(across(was.handle));
  region += across(now.handle);
  QStyleOptionSlider option;
  initStyleOption(&option);
  if (was.atStart != now.atStart)
    region +=
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, this);
  if (was.atEnd != now.atEnd)
    region +=
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, this);
  return region & rect();
}

void LogScrollBar::setAll(int maximum, int pageStep, int value) {
  holding_ = true;
  setRange(0, maximum);
  setPageStep(pageStep);
  setSingleStep(1);
  setValue(value);
  holding_ = false;
  // The caller may set the bar again in the same turn (the range for new text, then the value
  // for following it): what counts is where it stands once the turn is done.
  if (checkPosted_) return;
  checkPosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        checkPosted_ = false;
        if (!painted_) return update();
        if (const Look now = look(); now != drawn_) update(changed(drawn_, now));
      },
      Qt::QueuedConnection);
}

void LogScrollBar::sliderChange(SliderChange change) {
  if (holding_) return;
  // An orientation change redraws everything; the others only where the handle or an arrow's
  // state moved. Before the first paint nothing is on screen to keep.
  if (painted_ && change != SliderOrientationChange && look() == drawn_) return;
  QScrollBar::sliderChange(change);
}

void LogScrollBar::paintEvent(QPaintEvent* e) {
  drawn_ = look();
  painted_ = true;
  QScrollBar::paintEvent(e);
}

}  // namespace porttool::logview
