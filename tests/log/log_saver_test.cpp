// Saving on a thread of its own: the file gets the text of the moment the save was asked for,
// saves are written one after the other, and every save ends exactly once.
#include "log/log_saver.h"
#include "log/receive_log.h"

#include "base/error.h"
#include "support/error_message.h"
#include "support/files.h"

#ifndef _WIN32
#include "support/file_size_limit.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace porttool::log {
namespace {

using porttool::testing::messageOf;
using porttool::testing::readFile;
using porttool::testing::TempFolder;

// Items of both formats, enough for many of the pieces a log is written in.
std::vector<LogItem> manyItems(std::size_t n, std::uint8_t salt) {
  std::vector<LogItem> items(n);
  // Formats change in blocks of 300,000 items: HEX, characters, then HEX twice before characters
  // come again. A million items therefore hold one character block, from 300,000 to 600,000. The
  // salt shifts the byte values, so logs of equal length still differ.
  for (std::size_t i = 0; i < n; ++i)
    items[i] = {static_cast<std::uint8_t>(i * 7 + salt), (i / 300'000) % 3 != 1};
  return items;
}

// Tests take a snapshot of the log, hand it to the saver, and collect the results through
// outcomes. The saver is declared last and so is destroyed first, while the folder it writes to
// and the mutex and list its callback uses still exist.
class LogSaverTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return (folder / name).string(); }

  // A log as a long session leaves it: typed text, then items of both formats.
  void fill(std::size_t items, std::uint8_t salt = 0) {
    // SetText replaces what the log held, so a test can fill it again without clearing it first.
    log.SetText("typed\r\n");
    log.AppendToLog(manyItems(items, salt));
  }

  // Waits for every save, then what they ended with.
  std::vector<LogSaver::Outcome> outcomes() {
    // Waiting has to come first, or saves still being written would be missing from the list. What
    // is taken is gone from the saver, so a second call tells just of later saves.
    saver.finish();
    return saver.takeEnded();
  }

  TempFolder folder;
  ReceiveLog log;
  std::mutex mutex;
  std::vector<std::thread::id> endedOn;
  // Called on the saver's thread when a save ends, which is why the list is guarded by a mutex.
  LogSaver saver{[this] {
    std::lock_guard lock(mutex);
    endedOn.push_back(std::this_thread::get_id());
  }};
};

TEST_F(LogSaverTest, TheFileGetsTheTextOfTheMomentWhateverFollows) {
  const struct {
    const char* name;
    std::function<void(ReceiveLog&)> then;
  } cases[] = {
      {"nothing", [](ReceiveLog&) {}},
      {"items arrive", [](ReceiveLog& l) { l.AppendToLog(manyItems(500'000, 3)); }},
      {"cleared", [](ReceiveLog& l) { l.Clear(); }},
      {"cleared and filled again",
       [](ReceiveLog& l) {
         l.Clear();
         l.AppendToLog(manyItems(1'000'000, 5));
       }},
      {"typed into the middle", [](ReceiveLog& l) { l.insert(1000, u"typed"); }},
      {"cut through items", [](ReceiveLog& l) { l.remove(11, 2'000'001); }},
      {"replaced", [](ReceiveLog& l) { l.SetText("other\r\n"); }},
  };
  // The text alone, and the text with each line's time.
  const TimePrefix prefix = [](std::optional<std::int64_t> t) {
    return t ? std::to_string(*t) + " " : std::string("- ");
  };
  std::int64_t now = 0;
  // Each reading of the clock gives a later time, so lines from different batches can be told
  // apart in the timed text.
  log.setClock([&now] { return ++now; });
  for (const bool timed : {false, true}) {
    for (const auto& c : cases) {
      // The case before has changed the log, so each one starts from a fresh text.
      fill(1'000'000);
      log.AppendToLog(manyItems(100, 9));  // another batch: another time
      // The expected text is made before the save is asked for, and the log is changed right after
      // it, perhaps while the saver is still writing.
      std::string expected;
      if (timed)
        log.timedSnapshot().save(prefix, [&](std::string_view part) { expected += part; });
      else
        expected = log.bytes();
      const std::string file = path("log.txt");
      if (timed)
        saver.save(file, [snapshot = log.timedSnapshot(), prefix](const LogSaver::Out& out) {
          snapshot.save(prefix, out);
        });
      else
        saver.save(file, log.snapshot());
      // The saver works from the snapshot it was given, so nothing done to the log here may show
      // in the file.
      c.then(log);
      const auto ended = outcomes();
      const std::string name = std::string(c.name) + (timed ? ", with times" : "");
      ASSERT_EQ(ended.size(), 1u) << name;
      EXPECT_EQ(ended[0].path, file) << name;
      EXPECT_EQ(ended[0].error, "") << name;
      const std::string saved = readFile(file);
      // The sizes are compared apart because they make a short message. The texts run to
      // megabytes, and comparing them inside EXPECT_TRUE keeps a failure from printing both.
      EXPECT_EQ(saved.size(), expected.size()) << name;
      EXPECT_TRUE(saved == expected) << name;
    }
  }
}

TEST_F(LogSaverTest, WhatTheSourceThrowsEndsTheSaveAndLeavesNoFile) {
  const std::string file = path("made.txt");
  // The source has already put out a piece when it throws, so the test covers a save that fails
  // halfway and not just one that never began.
  saver.save(file, [](const LogSaver::Out& out) {
    out("the first piece");
    throw porttool::Error("Out of memory");
  });
  const auto ended = outcomes();
  ASSERT_EQ(ended.size(), 1u);
  // The message of the exception comes first, then what became of the file.
  EXPECT_EQ(ended[0].error, "Out of memory: " + file + " was not created");
  EXPECT_FALSE(std::filesystem::exists(file));
  // The folder has to be empty as well, so that no partly written file is left under another name.
  EXPECT_TRUE(folder.entries().empty());
}

TEST_F(LogSaverTest, SavesEndInTheOrderAskedOnTheSaversThread) {
  // A long save goes first, so the short ones behind it would overtake it if saves ran side by
  // side. The last log has no items but still holds the typed line.
  const struct {
    const char* file;
    std::size_t items;
  } saves[] = {{"a.txt", 1'000'000}, {"b.txt", 10}, {"c.txt", 600'000}, {"d.txt", 0}};
  std::vector<std::string> expected;
  for (const auto& s : saves) {
    // The item count also serves as salt, cut to eight bits: 1,000,000 gives 64, 10 stays 10 and
    // 600,000 gives 192.
    fill(s.items, static_cast<std::uint8_t>(s.items));
    expected.push_back(log.bytes());
    saver.save(path(s.file), log.snapshot());
  }
  // Just an upper bound, because some saves may have ended by now.
  EXPECT_LE(saver.pending(), std::size(saves));
  const auto ended = outcomes();
  EXPECT_EQ(saver.pending(), 0u);
  ASSERT_EQ(ended.size(), std::size(saves));
  for (std::size_t i = 0; i < std::size(saves); ++i) {
    EXPECT_EQ(ended[i].path, path(saves[i].file));
    EXPECT_EQ(ended[i].error, "");
    EXPECT_TRUE(readFile(path(saves[i].file)) == expected[i]) << saves[i].file;
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(endedOn.size(), std::size(saves));
  // One call for each save, and none on the thread that asked for it.
  for (const std::thread::id id : endedOn) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(LogSaverTest, ALaterSaveIntoTheSameFileTakesItOver) {
  // Under the same name, or another name that leads to the same file: the file ends up holding
  // the later text alone, never parts of both.
  const std::string file = path("same.txt");
  const std::string link = path("link.txt");
  // The path through "sub/.." can be followed on POSIX systems only if the folder exists.
  std::filesystem::create_directory(folder / "sub");
  struct Case {
    const char* name;
    std::string second;
  };
  std::vector<Case> cases = {{"the same name", file},
                             {"through another folder", path("sub/../same.txt")}};
#ifndef _WIN32
  cases.push_back({"a symbolic link", link});
#endif
  for (const auto& c : cases) {
    std::filesystem::remove(link);
    std::filesystem::remove(file);
    // The link needs its target to be there beforehand, so that the second name already leads to
    // the file when the saves begin.
    if (c.second == link) {
      porttool::testing::writeFile(file, "old");
      std::filesystem::create_symlink(file, link);
    }
    // The first text is far longer than the second, so anything left of it behind the later text
    // would show in the comparison.
    fill(1'500'000, 1);
    saver.save(file, log.snapshot());
    fill(1000, 2);
    const std::string later = log.bytes();
    saver.save(c.second, log.snapshot());
    const auto ended = outcomes();
    ASSERT_EQ(ended.size(), 2u) << c.name;
    EXPECT_EQ(ended[0].error, "") << c.name;
    EXPECT_EQ(ended[1].error, "") << c.name;
    // The outcome carries the path as the caller gave it, not the file it leads to.
    EXPECT_EQ(ended[1].path, c.second) << c.name;
    EXPECT_TRUE(readFile(file) == later) << c.name << ": " << readFile(file).size() << " bytes";
  }
}

TEST_F(LogSaverTest, AFileThatCannotBeCreatedIsRefusedAtOnce) {
  fill(10);
  const std::string file = path("no-such-folder/log.txt");
  // The error is thrown by save itself on the calling thread; nothing is queued, and no outcome
  // follows for it.
  EXPECT_EQ(messageOf([&] { saver.save(file, log.snapshot()); }), "Cannot create file " + file);
  EXPECT_EQ(saver.pending(), 0u);
  EXPECT_TRUE(outcomes().empty());
  // The saver goes on.
  saver.save(path("log.txt"), log.snapshot());
  EXPECT_EQ(outcomes().size(), 1u);
  EXPECT_EQ(readFile(path("log.txt")), log.bytes());
}

TEST_F(LogSaverTest, ASaverThatGoesWritesEverySaveItWasGivenWhole) {
  std::vector<std::pair<std::string, std::string>> expected;
  {
    // A saver can do without a callback. Leaving the block destroys it with up to two saves still
    // to write, and the files are read after that.
    LogSaver local(nullptr);
    for (const char* name : {"first.txt", "second.txt"}) {
      fill(1'000'000, static_cast<std::uint8_t>(name[0]));
      expected.emplace_back(path(name), log.bytes());
      local.save(path(name), log.snapshot());
    }
    // Both snapshots must outlast this, as the saver may not have written them yet.
    log.Clear();
  }
  for (const auto& [file, text] : expected) EXPECT_TRUE(readFile(file) == text) << file;
}

#ifndef _WIN32
TEST_F(LogSaverTest, AWriteErrorEndsTheSaveOnceAndSaysTheFileWasNotMade) {
  log.SetText("41,\r\n42,");
  const std::string file = path("cut.txt");
  {
    // The text has eight bytes, so a limit of four makes the write fail partway. The outcomes are
    // awaited inside the block because the limit ends with it.
    const porttool::testing::FileSizeLimit limit(4);
    saver.save(file, log.snapshot());
    const auto ended = outcomes();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].error, "Stream write error: " + file + " was not created");
  }
  // No part of the log is left under the name, nor anywhere beside it.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(folder.entries().empty());
  // The same name is used again without the limit, which shows that the failure blocks neither the
  // saver nor the path.
  saver.save(file, log.snapshot());
  const auto ended = outcomes();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].error, "");
  EXPECT_EQ(readFile(file), "41,\r\n42,");
}
#endif

}  // namespace
}  // namespace porttool::log
