// What the log's box tells assistive technology as it changes, caught as Qt's AT-SPI bridge
// would send it: run under with_atspi.sh (Xvfb, a D-Bus session with the accessibility bus, the
// bridge on), so that Qt itself says that someone listens. An edit and a received batch each send
// their insertion, a removal its text, the caret and selection their moves; a flood is a few
// events a second that together hold all of it.
#include "logview/log_view_accessible.h"

#include "logview/log_view.h"
#include "support/rule_cases.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTest>

#include <ostream>
#include <vector>

namespace porttool::logview {
namespace {

using testing::hexItems;

// What one event told.
struct Told {
  QAccessible::Event type = QAccessible::InvalidEvent;
  int position = -1;  // where text went in or out, or the caret
  QString text;
  int selectionFrom = -1;
  int selectionTo = -1;
  bool operator==(const Told&) const = default;
};

void PrintTo(const Told& t, std::ostream* out) {
  *out << "{event " << t.type << " at " << t.position << " \"" << t.text.toStdString() << "\"";
  if (t.selectionFrom >= 0) *out << " selection " << t.selectionFrom << ".." << t.selectionTo;
  *out << "}";
}

// Where the update handler puts what it is given: Qt takes a plain function.
std::vector<Told>* recording = nullptr;
QObject* recorded = nullptr;

void record(QAccessibleEvent* e) {
  if (!recording || e->object() != recorded) return;
  Told t;
  t.type = e->type();
  switch (e->type()) {
    case QAccessible::TextInserted: {
      auto* in = static_cast<QAccessibleTextInsertEvent*>(e);
      t.position = in->changePosition();
      t.text = in->textInserted();
      break;
    }
    case QAccessible::TextRemoved: {
      auto* out = static_cast<QAccessibleTextRemoveEvent*>(e);
      t.position = out->changePosition();
      t.text = out->textRemoved();
      break;
    }
    case QAccessible::TextCaretMoved:
      t.position = static_cast<QAccessibleTextCursorEvent*>(e)->cursorPosition();
      break;
    case QAccessible::TextSelectionChanged: {
      auto* sel = static_cast<QAccessibleTextSelectionEvent*>(e);
      t.position = sel->cursorPosition();
      t.selectionFrom = sel->selectionStart();
      t.selectionTo = sel->selectionEnd();
      break;
    }
    default:
      return;
  }
  recording->push_back(t);
}

class LogBoxEvents : public ::testing::Test {
 protected:
  LogBoxEvents() : box(log, codePage) {
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    box.setFont(font);
    box.resize(497, 201);
    box.show();
    QElapsedTimer wait;
    wait.start();
    while (!QAccessible::isActive() && wait.elapsed() < 10000) QTest::qWait(20);
    text = QAccessible::queryAccessibleInterface(&box)->textInterface();
    recording = &told;
    recorded = &box;
    QAccessible::installUpdateHandler(record);
  }
  ~LogBoxEvents() override {
    QAccessible::installUpdateHandler(nullptr);
    recording = nullptr;
    recorded = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(QAccessible::isActive()) << "the AT-SPI bridge is off"; }

  std::vector<Told> toldOf(QAccessible::Event type) const {
    std::vector<Told> out;
    for (const Told& t : told)
      if (t.type == type) out.push_back(t);
    return out;
  }
  // The log's text, and nothing told yet, nor held back.
  void startWith(std::string_view bytes) {
    log.SetText(bytes);
    waitOutThePeriod();
    told.clear();
  }
  // Until the events held back have gone out.
  void waitOutThePeriod() { QTest::qWait(logview::LogViewEvents::kPeriodMs * 2 + 50); }
  void append(const std::vector<log::LogItem>& items) { box.appendBatch(items, true); }

  CodePage codePage;
  log::ReceiveLog log;
  LogView box;
  QAccessibleTextInterface* text = nullptr;
  std::vector<Told> told;
};

TEST_F(LogBoxEvents, AnEditAndABatchEachSendTheirInsertion) {
  startWith("\r\n");
  box.setFocus();
  QTest::keyClicks(&box, "x");
  ASSERT_FALSE(toldOf(QAccessible::TextInserted).empty());
  EXPECT_EQ(toldOf(QAccessible::TextInserted)[0], (Told{QAccessible::TextInserted, 0, "x"}));
  ASSERT_FALSE(toldOf(QAccessible::TextCaretMoved).empty());
  EXPECT_EQ(toldOf(QAccessible::TextCaretMoved).back().position, 1);
  waitOutThePeriod();

  told.clear();
  append(hexItems({0x41, 0x42}));
  ASSERT_EQ(toldOf(QAccessible::TextInserted).size(), 1u);
  EXPECT_EQ(toldOf(QAccessible::TextInserted)[0], (Told{QAccessible::TextInserted, 1, "41,42,"}));
  ASSERT_FALSE(toldOf(QAccessible::TextCaretMoved).empty());
  EXPECT_EQ(toldOf(QAccessible::TextCaretMoved).back().position, 7);
  waitOutThePeriod();

  told.clear();
  box.setCaret(2);
  box.setCaret(4, true);
  ASSERT_EQ(toldOf(QAccessible::TextSelectionChanged).size(), 1u);
  waitOutThePeriod();
  const std::vector<Told> selections = toldOf(QAccessible::TextSelectionChanged);
  EXPECT_EQ(selections.back().selectionFrom, 2);
  EXPECT_EQ(selections.back().selectionTo, 4);

  told.clear();
  log.Clear();
  ASSERT_EQ(toldOf(QAccessible::TextRemoved).size(), 1u);
  EXPECT_EQ(toldOf(QAccessible::TextRemoved)[0], (Told{QAccessible::TextRemoved, 0, "x41,42,\n"}));
}

TEST_F(LogBoxEvents, AFloodIsToldInAFewBatchesHoldingAllOfIt) {
  startWith("\r\n");
  QElapsedTimer clock;
  clock.start();
  int batches = 0;
  while (clock.elapsed() < 1000) {
    append(hexItems({0x30 + batches % 10}));
    ++batches;
    QTest::qWait(2);
  }
  waitOutThePeriod();
  const std::vector<Told> inserted = toldOf(QAccessible::TextInserted);
  // One at once, then one for each period at most.
  EXPECT_LE(inserted.size(),
            static_cast<std::size_t>(1000 / logview::LogViewEvents::kPeriodMs + 3));
  EXPECT_GT(batches, 50);
  // Together they hold everything, each where it went in.
  QString shadow = QStringLiteral("\n");
  for (const Told& t : inserted) {
    ASSERT_LE(t.position, shadow.size());
    shadow.insert(t.position, t.text);
  }
  EXPECT_EQ(shadow, box.toPlainText());
  ASSERT_FALSE(toldOf(QAccessible::TextCaretMoved).empty());
  EXPECT_LE(toldOf(QAccessible::TextCaretMoved).size(), inserted.size() + 1);
  EXPECT_EQ(toldOf(QAccessible::TextCaretMoved).back().position, text->cursorPosition());
}

// A removal is told with the text it took; one that nobody announced beforehand (a redo) with
// as many placeholders, so that its length is still right.
TEST_F(LogBoxEvents, RemovalsCarryWhatTheyTook) {
  startWith("abcd");
  log.remove(1, 3);
  ASSERT_EQ(toldOf(QAccessible::TextRemoved).size(), 1u);
  EXPECT_EQ(toldOf(QAccessible::TextRemoved)[0], (Told{QAccessible::TextRemoved, 1, "bc"}));
  waitOutThePeriod();
  told.clear();
  ASSERT_TRUE(log.undo());
  ASSERT_TRUE(log.redo());
  const std::vector<Told> removed = toldOf(QAccessible::TextRemoved);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0],
            (Told{QAccessible::TextRemoved, 1, QString(2, QChar::ObjectReplacementCharacter)}));
  EXPECT_EQ(box.toPlainText(), "ad");
}

TEST_F(LogBoxEvents, ABurstFasterThanAnyoneReadsIsToldByItsEnd) {
  startWith("");
  std::vector<log::LogItem> items(20000, log::LogItem{0x41, true});
  append(items);
  const std::vector<Told> inserted = toldOf(QAccessible::TextInserted);
  ASSERT_EQ(inserted.size(), 1u);
  const int size = text->characterCount();
  ASSERT_GT(size, logview::LogViewEvents::kMaxEventText);
  EXPECT_EQ(inserted[0].position, size - logview::LogViewEvents::kMaxEventText);
  EXPECT_EQ(inserted[0].text, text->text(inserted[0].position, size));

  told.clear();
  log.Clear();
  ASSERT_EQ(toldOf(QAccessible::TextRemoved).size(), 1u);
  EXPECT_EQ(toldOf(QAccessible::TextRemoved)[0].position, 0);
  EXPECT_EQ(toldOf(QAccessible::TextRemoved)[0].text.size(), logview::LogViewEvents::kMaxEventText);
}

}  // namespace
}  // namespace porttool::logview
