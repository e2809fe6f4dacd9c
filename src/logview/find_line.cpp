/*
 * Runs the log box's find line: the query becomes an immutable finder, and worker threads use it
 * to search and count. Each change of the query stops the running jobs, raises generation_ and, if
 * there is something to find, starts a search. The search ends in found(), which shows the match
 * and starts a count, and that ends in counted(). Workers post their results to the widget's own
 * thread, so its members need no lock. Replaced jobs wait in retired_ until their threads have
 * ended, and all are joined before the widget goes.
 */
#include "logview/find_line.h"

#include "base/postable.h"
#include "logview/log_view.h"
#include "text/code_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace porttool::logview {

// A search or a count on a thread of its own, stopped by its flag.
struct FindLine::Job {
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};  // its thread has nothing left to do but end
  std::thread thread;
  // Destroying a job blocks until its thread has ended. The thread uses this object's flags
  // through a plain pointer, so they must outlive it.
  ~Job() {
    cancel = true;
    if (thread.joinable()) thread.join();
  }
  // Set by the thread as it leaves its work, however it leaves it.
  struct Ending {
    Job* job;
    ~Ending() { job->done = true; }
  };
};

namespace {

// Two bytes match without regard to case when the code page's characters of them fold alike.
std::array<std::uint8_t, 256> foldOf(const CodePage& codePage) {
  // Each byte maps to the lowest byte whose character folds to the same one. In a code page that
  // holds ASCII, "A" (0x41) and "a" (0x61) both fold to "a", so both map to 0x41 unless a lower
  // byte folds alike.
  std::array<std::uint8_t, 256> fold{};
  std::array<char32_t, 256> folded{};
  for (int b = 0; b < 256; ++b)
    folded[static_cast<std::size_t>(b)] =
        codePage.toChar(static_cast<std::uint8_t>(b)).toCaseFolded().unicode();
  for (int b = 0; b < 256; ++b) {
    // A byte with no lower partner stands for itself.
    int first = b;
    for (int c = 0; c < b; ++c)
      if (folded[static_cast<std::size_t>(c)] == folded[static_cast<std::size_t>(b)]) {
        first = c;
        break;
      }
    fold[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(first);
  }
  return fold;
}

}  // namespace

FindLine::FindLine(LogView& view, const CodePage& codePage)
    : QWidget(&view),
      view_(view),
      fold_(foldOf(codePage)),
      field_(new QLineEdit(this)),
      mode_(new QComboBox(this)),
      case_(new QCheckBox(tr("Match case"), this)),
      previous_(new QToolButton(this)),
      next_(new QToolButton(this)),
      status_(new QLabel(this)) {
  setAutoFillBackground(true);
  setObjectName(QStringLiteral("findLine"));
  field_->setObjectName(QStringLiteral("findField"));
  field_->setAccessibleName(tr("Find"));
  field_->setPlaceholderText(tr("Find"));
  field_->setClearButtonEnabled(true);
  mode_->addItem(tr("Text"));
  mode_->addItem(tr("Bytes"));
  mode_->setAccessibleName(tr("Find by"));
  mode_->setToolTip(
      tr("Text: the log as shown. Bytes: characters (OK) or numbers (13 10, $0D "
         "$0A) matched against the received bytes, shown as HEX or not"));
  previous_->setText(tr("Previous"));
  previous_->setToolTip(tr("Previous match (Shift+Enter, Shift+F3)"));
  next_->setText(tr("Next"));
  next_->setToolTip(tr("Next match (Enter, F3)"));
  auto* closer = new QToolButton(this);
  closer->setText(QStringLiteral("\u00D7"));
  closer->setAccessibleName(tr("Close the find line"));
  closer->setToolTip(tr("Close (Escape)"));
  status_->setObjectName(QStringLiteral("findStatus"));
  // The line fits the log box however narrow: the field and the status give way (the status
  // keeps its whole text in its tool tip), the buttons and the closer never do.
  field_->setMinimumWidth(field_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8);
  // Ignored keeps a long status text from asking the row for more width.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_->setMinimumWidth(status_->fontMetrics().horizontalAdvance(QStringLiteral("99 of 99")));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(4);
  row->addWidget(field_, 3);
  row->addWidget(mode_);
  row->addWidget(case_);
  row->addWidget(previous_);
  row->addWidget(next_);
  row->addWidget(status_, 2);
  row->addWidget(closer);
  // The filter sees Enter, F3 and Escape before the field does.
  field_->installEventFilter(this);
  // These connections come after the mode list is filled: the first item added moves the index
  // from -1 to 0, which would otherwise run queryChanged() during construction.
  connect(field_, &QLineEdit::textChanged, this, [this] { queryChanged(); });
  connect(mode_, &QComboBox::currentIndexChanged, this, [this] {
    // Only a text query reads the case box.
    case_->setEnabled(mode_->currentIndex() == 0);
    queryChanged();
  });
  connect(case_, &QCheckBox::toggled, this, [this] { queryChanged(); });
  connect(previous_, &QToolButton::clicked, this, [this] { step(true); });
  connect(next_, &QToolButton::clicked, this, [this] { step(false); });
  connect(closer, &QToolButton::clicked, this, [this] { close(); });
  // New text is counted (and, without a match yet, searched) as the log grows.
  growth_.setInterval(300);
  connect(&growth_, &QTimer::timeout, this, [this] { grew(); });
  hide();
}

// The threads hold plain pointers to this widget and their jobs, so they are joined here, while
// every member still exists. stopJobs() only moves the jobs to retired_; clearing that does the
// joining.
FindLine::~FindLine() {
  stopJobs();
  retired_.clear();  // each ends within a slice of its search
}

void FindLine::retire(std::unique_ptr<Job>& job) {
  // A job told to stop ends within a slice of its search; the window does not wait for that, and
  // lets the thread go once it has ended.
  if (job) {
    job->cancel = true;
    retired_.push_back(std::move(job));
  }
  // The sweep runs even when there was no job to retire. Destroying a job whose done flag is set
  // joins a thread that is already leaving, so the wait is short.
  std::erase_if(retired_, [](const std::unique_ptr<Job>& j) { return j->done.load(); });
}

void FindLine::stopJobs() {
  retire(searchJob_);
  retire(countJob_);
  searching_ = counting_ = false;
}

void FindLine::open() {
  // Set before the field's text below, because a changed text runs queryChanged() at once and that
  // searches from the anchor.
  anchor_ = view_.hasSelection() ? view_.selectionStart() : view_.caret();
  // The limit is checked before the text is made, so a huge selection is never turned into a
  // string here. A selection with a line break leaves the field as it was.
  if (view_.hasSelection() && view_.selectionEnd() - view_.selectionStart() <= 200) {
    const QString selected = view_.selectedText();
    if (!selected.contains(QLatin1Char('\n'))) field_->setText(selected);
  }
  show();
  raise();
  view_.placeFindLine();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
  growth_.start();
}

// The finder and the current match are kept, so step() can go on from that match while the line is
// hidden.
void FindLine::close() {
  stopJobs();
  growth_.stop();
  hide();
  view_.placeFindLine();
  view_.setFocus(Qt::OtherFocusReason);
  view_.viewport()->update();
}

bool FindLine::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_F3:
        step(shift);
        return true;
      case Qt::Key_Escape:
        close();
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FindLine::queryChanged() {
  stopJobs();
  // A result of the old query may already be queued; the raised number makes found() and counted()
  // drop it.
  ++generation_;
  current_.reset();
  total_.reset();
  wrapped_ = false;
  // No log has this size, so grew() can't take the new query for one already counted.
  countedSize_ = -1;
  log::FindQuery query;
  const QString typed = field_->text();
  std::u16string chars;
  chars.reserve(static_cast<std::size_t>(typed.size()));
  for (const QChar c : typed) {
    // The find line holds the code page's characters; one it lacks matches nothing, as "?"
    // would not either.
    const std::optional<std::uint8_t> byte = view_.byteOf(c);
    // 0xFFFF lies outside the byte range 0 to 255, so it can't be mistaken for a character of the
    // log.
    chars += byte ? static_cast<char16_t>(*byte) : char16_t{0xFFFF};
  }
  if (mode_->currentIndex() == 1) {
    query.mode = log::FindQuery::Mode::Bytes;
    query.bytes = log::bytesOfQuery(chars);
  } else {
    query.text = chars;
    query.matchCase = case_->isChecked();
    query.fold = fold_;
  }
  const bool lacking = chars.find(char16_t{0xFFFF}) != std::u16string::npos;
  // A null finder stands for nothing to find, and the other methods test for it. Shared ownership
  // lets a retired thread finish with its old finder after this one is replaced.
  finder_ = query.empty() || lacking ? nullptr : std::make_shared<const log::LogFinder>(query);
  if (!finder_) {
    showStatus();
    // Written after showStatus(), which empties the label when there is no finder.
    if (!typed.isEmpty()) status_->setText(tr("No match"));
    view_.viewport()->update();
    return;
  }
  // Typing searches from the same anchor each time, not from the last match. With the anchor at
  // 100 and "E" found at 105, adding "R" starts at 100 again and can still match at 105.
  search(anchor_, false, true);
}

void FindLine::step(bool backwards) {
  if (!finder_) return;
  if (!current_) return search(backwards ? view_.caret() : anchor_, backwards, false);
  // Forward goes on behind the current match: from one at 10 to 12, the search starts at 12.
  search(backwards ? current_->from : current_->to, backwards, false);
}

void FindLine::search(Pos from, bool backwards, bool typing) {
  if (!finder_) return;
  retire(searchJob_);
  searching_ = true;
  showStatus();
  searchJob_ = std::make_unique<Job>();
  Job* job = searchJob_.get();
  const std::uint64_t generation = generation_;
  std::shared_ptr<const log::LogFinder> finder = finder_;
  // Taken here, on the widget's thread, so the worker never reads the live log.
  log::LogExcerpt snapshot = view_.log().snapshot();
  // -1 marks a step, which announces going round; a search from typing does not.
  const Pos anchor = typing ? from : -1;
  job->thread = std::thread([this, job, generation, finder, snapshot, from, backwards, anchor] {
    // Declared first, so its destructor runs last, after the result has been posted.
    const Job::Ending ending{job};
    const log::LogStore& store = *snapshot.store();
    const Pos size = snapshot.size();
    std::optional<log::FindMatch> match;
    bool wrapped = false;
    if (backwards) {
      // With from at 400 in a log of 1000, this looks in 0 to 400 and then, if nothing is there,
      // in 400 to 1000.
      match = finder->last(store, 0, from, &job->cancel);
      if (!match && !job->cancel) {
        match = finder->last(store, from, size, &job->cancel);
        wrapped = match.has_value();
      }
    } else {
      match = finder->first(store, from, size, &job->cancel);
      // An empty result also comes from a cancelled search, hence the flag test. From 0 the first
      // pass has already covered the whole log.
      if (!match && !job->cancel && from > 0) {
        // Typing finds from where the find began, so the text before it comes round silently.
        match = finder->first(store, 0, from, &job->cancel);
        wrapped = match.has_value() && anchor < 0;
      }
    }
    if (job->cancel) return;
    QMetaObject::invokeMethod(this, base::postable([this, generation, match, wrapped, backwards] {
                                found(generation, match, wrapped, backwards);
                              }),
                              Qt::QueuedConnection);
  });
}

void FindLine::found(std::uint64_t generation, std::optional<log::FindMatch> match, bool wrapped,
                     bool backwards) {
  if (generation != generation_) return;
  searching_ = false;
  if (searchJob_ && searchJob_->thread.joinable()) searchJob_->thread.join();
  searchJob_.reset();
  wrapped_ = wrapped;
  backwardsWrap_ = backwards;
  if (match) {
    current_ = match;
    view_.showMatch(match->from, match->to);
  }
  if (!match) current_.reset();
  // Comes after current_ is set, since the count takes its mark from there.
  count();
  showStatus();
}

void FindLine::count() {
  if (!finder_) return;
  // total_ stays as it is, so a recount for new text leaves the earlier figures showing until
  // counted() replaces them.
  retire(countJob_);
  counting_ = true;
  countJob_ = std::make_unique<Job>();
  Job* job = countJob_.get();
  const std::uint64_t generation = generation_;
  std::shared_ptr<const log::LogFinder> finder = finder_;
  log::LogExcerpt snapshot = view_.log().snapshot();
  const Pos mark = current_ ? current_->from : 0;
  job->thread = std::thread([this, job, generation, finder, snapshot, mark] {
    const Job::Ending ending{job};
    const log::LogFinder::Count n = finder->count(*snapshot.store(), mark, &job->cancel);
    // A cancelled count is only partial and is not reported.
    if (n.cancelled) return;
    // The size that was counted, not the log's present one, so text received meanwhile still makes
    // grew() count again.
    const Pos size = snapshot.size();
    QMetaObject::invokeMethod(this, base::postable([this, generation, n, size] {
                                counted(generation, n.total, n.before, size);
                              }),
                              Qt::QueuedConnection);
  });
}

void FindLine::counted(std::uint64_t generation, std::int64_t total, std::int64_t before,
                       Pos size) {
  if (generation != generation_) return;
  counting_ = false;
  if (countJob_ && countJob_->thread.joinable()) countJob_->thread.join();
  countJob_.reset();
  total_ = total;
  before_ = before;
  countedSize_ = size;
  showStatus();
}

void FindLine::grew() {
  // A running job is left to finish. Restarting it at each tick would keep a long count on a fast
  // growing log from ever ending.
  if (!finder_ || busy() || !isVisible()) return;
  const Pos size = view_.log().store().size();
  if (size == countedSize_) return;
  // The current match stays where it is; without one, the new text may hold the first.
  if (!current_)
    search(anchor_, false, true);
  else
    count();
}

QString FindLine::status() const {
  return status_->text();
}

void FindLine::showStatus() {
  QString text;
  if (!finder_) {
    text.clear();
  } else if (searching_ && !current_) {
    // A step from an existing match keeps its place showing while the next is sought.
    text = tr("Finding\u2026");
  } else if (!current_) {
    text = tr("No match");
  } else if (total_) {
    // before_ is the number of matches in front of the current one: 4 before it and 12 in all read
    // "5 of 12".
    text = tr("%1 of %2").arg(before_ + 1).arg(*total_);
  } else {
    text = tr("Counting\u2026");
  }
  if (wrapped_ && current_)
    text += backwardsWrap_ ? tr(" \u2014 passed the start, on from the end")
                           : tr(" \u2014 passed the end, on from the start");
  status_->setText(text);
  status_->setToolTip(text);
  previous_->setEnabled(finder_ != nullptr);
  next_->setEnabled(finder_ != nullptr);
  view_.viewport()->update();
}

// Runs on the caller's thread over the live store with no cancel flag, so the range and `most`
// bound its cost.
std::vector<log::FindMatch> FindLine::matchesIn(Pos from, Pos to, std::size_t most) const {
  std::vector<log::FindMatch> matches;
  if (!finder_ || !isVisible()) return matches;
  const log::LogStore& store = view_.log().store();
  for (Pos p = from; matches.size() < most;) {
    const std::optional<log::FindMatch> m = finder_->first(store, p, to);
    if (!m) break;
    matches.push_back(*m);
    // Goes on one position further, not behind the match, so overlapping ones are listed too: "AA"
    // in "AAAA" gives 0, 1 and 2.
    p = m->from + 1;
  }
  return matches;
}

}  // namespace porttool::logview
