#pragma once

#include "log/log_find.h"
#include "log/log_store.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace porttool {
class CodePage;
}

namespace porttool::logview {

class LogView;

// The log box's find line (Ctrl+F): finds as one types, Enter / F3 to the next match, Shift+Enter
// / Shift+F3 to the one before, round past either end with a notice; Escape closes it and leaves
// the current match selected in the box. It finds in the log itself, on a thread of its own
// reading a snapshot of the log, so the window is never held; the next keystroke cancels a
// search still running. "n of m" is counted the same way, again as the log grows.
class FindLine final : public QWidget {
  Q_OBJECT

 public:
  using Pos = log::LogStore::Pos;

  FindLine(LogView& view, const CodePage& codePage);
  ~FindLine() override;

  // Shows the line with the focus in its field, a short selection of the box as its text.
  void open();
  // Hides it and gives the focus back to the box.
  void close();
  // To the next match (or the one before), round past the end with a notice.
  void step(bool backwards);

  // What a paint shows: the matches that begin in [from, to) (at most `most`), and the current one.
  std::vector<log::FindMatch> matchesIn(Pos from, Pos to, std::size_t most = 1000) const;
  const std::optional<log::FindMatch>& current() const { return current_; }

  // For tests and the status: the field, the way of searching, the line's status text.
  QLineEdit* field() const { return field_; }
  QComboBox* mode() const { return mode_; }
  QCheckBox* matchCase() const { return case_; }
  QString status() const;
  // Whether a search or a count is still running.
  bool busy() const { return searching_ || counting_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Job;
  void queryChanged();
  void search(Pos from, bool backwards, bool typing);
  void found(std::uint64_t generation, std::optional<log::FindMatch> match, bool wrapped,
             bool backwards);
  void count();
  void counted(std::uint64_t generation, std::int64_t total, std::int64_t before, Pos size);
  void grew();
  void stopJobs();
  void retire(std::unique_ptr<Job>& job);
  void showStatus();

  LogView& view_;
  std::array<std::uint8_t, 256> fold_{};
  QLineEdit* field_;
  QComboBox* mode_;
  QCheckBox* case_;
  QToolButton* previous_;
  QToolButton* next_;
  QLabel* status_;
  QTimer growth_;

  std::shared_ptr<const log::LogFinder> finder_;
  std::uint64_t generation_ = 0;  // of the query; results of an older one are dropped
  std::optional<log::FindMatch> current_;
  Pos anchor_ = 0;  // where finding as one types starts
  bool wrapped_ = false;
  bool backwardsWrap_ = false;
  std::optional<std::int64_t> total_;
  std::int64_t before_ = 0;
  Pos countedSize_ = -1;
  bool searching_ = false;
  bool counting_ = false;
  std::unique_ptr<Job> searchJob_;
  std::unique_ptr<Job> countJob_;
  std::vector<std::unique_ptr<Job>> retired_;  // stopped, their threads still ending
};

}  // namespace porttool::logview
