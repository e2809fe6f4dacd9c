#include "log/receive_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace porttool::log {
namespace {

using Pos = LogStore::Pos;
constexpr char16_t kBreak = LogStore::kBreak;

void receive(ReceiveLog& log, std::string_view bytes, bool hex) {
  std::vector<LogItem> items;
  for (char c : bytes) items.push_back({static_cast<std::uint8_t>(c), hex});
  log.AppendToLog(items);
}

// A,B,01,02,xy: a character run, a HEX run, typed text.
void start(ReceiveLog& log) {
  receive(log, "AB", false);
  receive(log, "\x01\x02", true);
  log.insert(log.store().size(), u"xy");
}

struct Edit {
  const char* name;
  std::function<void(ReceiveLog&)> edit;
  std::string edited;  // the text the edit leaves, before anything arrives
  std::string redone;  // the text after undo and redo, what arrived included
};

TEST(EditJournal, EachEditUndoneAndRedoneWithItemsArrivingBetween) {
  const std::string original = "A,B,01,02,xy";
  const std::vector<Edit> edits{
      {"typing",
       [](ReceiveLog& log) {
         log.insert(2, u"z", true);
         log.insert(3, u"z", true);
       },
       "A,zzB,01,02,xy", "A,zzB,01,02,xyQ,"},
      {"typing at the end", [](ReceiveLog& log) { log.insert(12, u"k", true); }, "A,B,01,02,xyk",
       "A,B,01,02,xykQ,"},
      {"a line break typed at the end",
       [](ReceiveLog& log) { log.insert(12, std::u16string(1, kBreak), true); }, "A,B,01,02,xy\r\n",
       "A,B,01,02,xyQ,\r\n"},
      {"paste", [](ReceiveLog& log) { log.insert(4, log.store().excerpt(0, 4)); },
       "A,B,A,B,01,02,xy", "A,B,A,B,01,02,xyQ,"},
      {"cut of the HEX run", [](ReceiveLog& log) { log.remove(4, 10); }, "A,B,xy", "A,B,xyQ,"},
      {"delete across HEX and character runs", [](ReceiveLog& log) { log.remove(2, 8); }, "A,2,xy",
       "A,2,xyQ,"},
      {"delete of everything", [](ReceiveLog& log) { log.remove(0, 12); }, "", "Q,"},
      {"typing over a selection", [](ReceiveLog& log) { log.replace(1, 9, u"--"); }, "A--,xy",
       "A--,xyQ,"},
      {"paste over a selection",
       [](ReceiveLog& log) { log.replace(0, 4, log.store().excerpt(10, 12)); }, "xy01,02,xy",
       "xy01,02,xyQ,"},
      {"Clear", [](ReceiveLog& log) { log.Clear(); }, "", "Q,"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    ReceiveLog log;
    start(log);
    ASSERT_EQ(log.bytes(), original);
    e.edit(log);
    EXPECT_EQ(log.bytes(), e.edited);
    receive(log, "Q", false);
    ASSERT_TRUE(log.undo());
    // What the edit met, and what arrived since where it arrived.
    EXPECT_EQ(log.bytes(), original + "Q,");
    ASSERT_TRUE(log.redo());
    EXPECT_EQ(log.bytes(), e.redone);
    EXPECT_FALSE(log.canRedo());
    ASSERT_TRUE(log.undo());
    EXPECT_EQ(log.bytes(), original + "Q,");
  }
}

TEST(EditJournal, TellsTheBoxOfEveryChange) {
  ReceiveLog log;
  start(log);
  std::u16string mirror = log.store().text(0, log.store().size());
  log.setListener([&](const ReceiveLog::Change& c) {
    mirror.replace(static_cast<std::size_t>(c.at), static_cast<std::size_t>(c.removed),
                   log.store().text(c.at, c.at + c.added));
  });
  log.remove(2, 8);
  log.insert(0, u"hello", true);
  receive(log, "QQ", true);
  log.Clear();
  receive(log, "R", false);
  for (int i = 0; i < 3; ++i) {
    log.undo();
    EXPECT_EQ(mirror, log.store().text(0, log.store().size()));
  }
  while (log.redo()) EXPECT_EQ(mirror, log.store().text(0, log.store().size()));
}

TEST(EditJournal, ManyStepsDeepAndANewEditDropsTheRedo) {
  ReceiveLog log;
  start(log);
  std::vector<std::string> texts{log.bytes()};
  for (int i = 0; i < 50; ++i) {
    if (i % 3 == 2)
      log.remove(0, 1);
    else
      log.insert(static_cast<Pos>(i % 5), std::u16string(1, static_cast<char16_t>('a' + i % 26)));
    texts.push_back(log.bytes());
  }
  for (std::size_t i = texts.size() - 1; i-- > 0;) {
    ASSERT_TRUE(log.undo());
    EXPECT_EQ(log.bytes(), texts[i]);
  }
  // The typing that made the text at the start.
  ASSERT_TRUE(log.undo());
  EXPECT_EQ(log.bytes(), "A,B,01,02,");
  EXPECT_FALSE(log.undo());
  log.redo();
  log.redo();
  log.insert(0, u"new");
  EXPECT_FALSE(log.canRedo());
  EXPECT_TRUE(log.undo());
  EXPECT_EQ(log.bytes(), texts[1]);
}

TEST(EditJournal, SettingTheTextForgetsTheSteps) {
  ReceiveLog log;
  start(log);
  log.remove(0, 2);
  log.SetText("\r\n");
  EXPECT_FALSE(log.canUndo());
  EXPECT_FALSE(log.undo());
  EXPECT_EQ(log.bytes(), "\r\n");
}

// A cleared log keeps its pieces for the undo and takes them back without a copy: the memory
// after the undo is what it was before the clear.
TEST(EditJournal, AClearedLogComesBackAsItsOwnPieces) {
  ReceiveLog log;
  std::string bytes(3 << 20, '\0');
  std::mt19937 rng(5);
  for (char& b : bytes) b = static_cast<char>(rng());
  receive(log, bytes, true);
  const std::string before = log.bytes();
  const std::size_t memory = log.store().memoryBytes();
  log.Clear();
  EXPECT_LT(log.store().memoryBytes(), std::size_t{1} << 20);
  EXPECT_GE(log.journal().held(), static_cast<Pos>(before.size() / 2));
  receive(log, "after", false);
  log.undo();
  EXPECT_EQ(log.bytes().substr(0, before.size()), before);
  EXPECT_EQ(log.bytes().substr(before.size()), "a,f,t,e,r,");
  EXPECT_LE(log.store().memoryBytes(), memory + (std::size_t{2} << 20));
}

// A Clear gives the log's memory back: its step, which holds that memory, lasts until the next
// edit, whatever it is, and goes with the steps before it; what arrives meanwhile does not end it,
// unless it is a great deal.
TEST(EditJournal, AClearCanBeTakenBackUntilTheNextEdit) {
  const struct {
    const char* name;
    std::function<void(ReceiveLog&)> edit;
    std::string edited;  // the text after the edit, which an undo of it leaves empty again
  } nextEdits[] = {
      {"typing", [](ReceiveLog& log) { log.insert(log.store().size(), u"k", true); }, "Q,k"},
      {"paste", [](ReceiveLog& log) { log.insert(0, log.store().excerpt(0, 2)); }, "Q,Q,"},
      {"delete", [](ReceiveLog& log) { log.remove(0, 1); }, ","},
      {"typing over a selection", [](ReceiveLog& log) { log.replace(0, 1, u"z"); }, "z,"},
      {"another Clear", [](ReceiveLog& log) { log.Clear(); }, ""},
  };
  for (const auto& next : nextEdits) {
    ReceiveLog log;
    start(log);
    log.remove(0, 2);  // a step before the Clear
    log.Clear();
    receive(log, "Q", false);
    EXPECT_TRUE(log.canUndo()) << next.name;
    EXPECT_EQ(log.journal().held(), 2 + 10) << next.name;
    next.edit(log);
    EXPECT_EQ(log.bytes(), next.edited) << next.name;
    // What the Clear took out is let go; the edit itself can still be taken back.
    EXPECT_LE(log.journal().held(), 2) << next.name;
    ASSERT_TRUE(log.undo()) << next.name;
    EXPECT_EQ(log.bytes(), "Q,") << next.name;
    EXPECT_FALSE(log.undo()) << next.name;
    EXPECT_EQ(log.bytes(), "Q,") << next.name;
  }
}

TEST(EditJournal, ForgettingTheEditsLetsAClearedLogGo) {
  ReceiveLog log;
  start(log);
  log.Clear();
  ASSERT_EQ(log.journal().held(), 12);
  log.forgetEdits();
  EXPECT_EQ(log.journal().held(), 0);
  EXPECT_FALSE(log.canUndo());
  EXPECT_FALSE(log.undo());
  EXPECT_EQ(log.bytes(), "");
}

TEST(EditJournal, AClearGoesWhenMuchHasArrivedBehindIt) {
  ReceiveLog log;
  start(log);
  log.Clear();
  // HEX items, about three characters each: a batch short of the bound, and one more over it.
  const std::vector<LogItem> batch(
      static_cast<std::size_t>(EditJournal::kClearKeptWhileArriving / 4), LogItem{0x41, true});
  log.AppendToLog(batch);
  ASSERT_LT(log.store().size(), EditJournal::kClearKeptWhileArriving);
  ASSERT_TRUE(log.canUndo());
  EXPECT_EQ(log.journal().held(), 12);
  log.AppendToLog(batch);
  EXPECT_FALSE(log.canUndo());
  EXPECT_EQ(log.journal().held(), 0);
  // A Clear taken back and done again counts from then on.
  log.Clear();
  log.AppendToLog(batch);
  ASSERT_TRUE(log.undo());
  ASSERT_TRUE(log.redo());
  log.AppendToLog(batch);
  EXPECT_TRUE(log.canUndo());
}

TEST(EditJournal, OldStepsGoWhenTheyHoldTooMuch) {
  ReceiveLog log;
  for (std::size_t i = 0; i < EditJournal::kMaxSteps + 10; ++i) log.insert(0, u"a");
  std::size_t steps = 0;
  while (log.undo()) ++steps;
  EXPECT_EQ(steps, EditJournal::kMaxSteps);
}

}  // namespace
}  // namespace porttool::log
