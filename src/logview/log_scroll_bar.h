#pragma once

#include <QRect>
#include <QRegion>
#include <QScrollBar>

namespace porttool::logview {

// The log's scroll bar. It repaints only when what it draws changes. A log that grows moves the
// range with every batch, while the handle, once it is at its least length at the end, stays
// where it is; and a styled scroll bar is among the dearest things the window paints (its
// gradients are filled by several threads at once).
class LogScrollBar final : public QScrollBar {
 public:
  explicit LogScrollBar(QWidget* parent = nullptr);

  // Range, page and value set together. Whether the bar repaints is decided once the event
  // being handled is done, against what it shows, not at each step between.
  void setAll(int maximum, int pageStep, int value);

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  struct Look {
    QRect handle;
    bool atStart = false;
    bool atEnd = false;
    bool operator==(const Look&) const = default;
  };
  Look look() const;
  QRegion changed(const Look& was, const Look& now) const;

  Look drawn_;
  bool painted_ = false;
  bool holding_ = false;
  bool checkPosted_ = false;
};

}  // namespace porttool::logview
