// find_bench: finding in a long receive log and taking back the deletion of all of it. The log
// is filled with random received bytes shown as HEX (the worst case for a text query: every
// byte three characters to look through) and ends with a few typed characters and received
// items that are found nowhere else. Each step's wall time and the peak resident memory above
// the resident size before it are printed, with the same search by `grep -c` over the saved file
// beside it.
//
//   find_bench [MiB of log text, 1024 by default]
//
// The exit code is 0 whatever the figures are.
#include "log/log_find.h"
#include "log/receive_log.h"

#include "support/memory.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace porttool;
using namespace porttool::log;
using Clock = std::chrono::steady_clock;


struct Step {
  double seconds = 0;
  double peakMB = 0;
};

template <typename F>
Step measure(F&& body) {
  const porttool::bench::StepCost cost = porttool::bench::measureStep(std::forward<F>(body));
  return {cost.seconds, static_cast<double>(cost.peakKiB) / 1024.0};
}

void report(const char* what, const Step& s, double gib) {
  std::printf("%-44s %8.3f s  (%6.3f s/GiB)  peak +%7.1f MiB\n", what, s.seconds,
              gib > 0 ? s.seconds / gib : 0.0, s.peakMB);
}

FindQuery textQuery(std::u16string text) {
  FindQuery q;
  q.text = std::move(text);
  return q;
}

FindQuery bytesQuery(std::string bytes) {
  FindQuery q;
  q.mode = FindQuery::Mode::Bytes;
  q.bytes = std::move(bytes);
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  const LogStore::Pos target = static_cast<LogStore::Pos>(mib) << 20;
  ReceiveLog log;
  std::mt19937_64 rng(18);
  std::vector<LogItem> batch(1 << 16);
  const Step fill = measure([&] {
    while (log.store().size() < target) {
      for (LogItem& item : batch) item = {static_cast<std::uint8_t>(rng()), true};
      log.AppendToLog(batch);
    }
    // The needles: typed text no HEX run can show, and received bytes (as HEX) that random data
    // is all but sure not to hold.
    log.insert(log.store().size(), u"FINDME");
    std::vector<LogItem> tail;
    for (const char c : std::string("\xFE\xED\xFA\xCE\xCA\xFE"))
      tail.push_back({static_cast<std::uint8_t>(c), true});
    log.AppendToLog(tail);
  });
  const LogStore& store = log.store();
  const double gib = static_cast<double>(store.size()) / static_cast<double>(1 << 30);
  std::printf("log: %.1f MiB of text (HEX, random), store %.1f MiB; filled in %.2f s\n",
              static_cast<double>(store.size()) / (1 << 20),
              static_cast<double>(store.memoryBytes()) / (1 << 20), fill.seconds);

  const LogFinder text(textQuery(u"findme"));
  const LogFinder hexText(textQuery(u"fe,ed,fa,ce,ca,fe,"));
  const LogFinder bytes(bytesQuery(bytesOfQuery(u"$FE $ED $FA $CE $CA $FE")));
  std::optional<FindMatch> found;
  report("text 'findme', from the start",
         measure([&] { found = text.first(store, 0, store.size()); }), gib);
  std::printf("  found at %lld of %lld\n", found ? static_cast<long long>(found->from) : -1LL,
              static_cast<long long>(store.size()));
  report("text 'fe,ed,fa,ce,ca,fe,', from the start",
         measure([&] { found = hexText.first(store, 0, store.size()); }), gib);
  std::printf("  found at %lld\n", found ? static_cast<long long>(found->from) : -1LL);
  report("bytes $FE $ED $FA $CE $CA $FE, from the start",
         measure([&] { found = bytes.first(store, 0, store.size()); }), gib);
  std::printf("  found at %lld\n", found ? static_cast<long long>(found->from) : -1LL);
  report("text 'findme', backwards from the end",
         measure([&] { found = text.last(store, 0, store.size()); }), 0);
  // The last screenful: 50 rows of 61 characters.
  const LogStore::Pos screen = 50 * 61;
  report("text 'findme' in the last screenful",
         measure([&] { found = text.first(store, store.size() - screen, store.size()); }), 0);
  LogFinder::Count count;
  report("count of text 'findme'", measure([&] { count = text.count(store); }), gib);
  std::printf("  %lld match(es)\n", static_cast<long long>(count.total));
  report("count of bytes $FE $ED ...", measure([&] { count = bytes.count(store); }), gib);
  const LogFinder common(bytesQuery(std::string(1, '\x41')));
  report("count of a common byte ($41)", measure([&] { count = common.count(store); }), gib);
  std::printf("  %lld match(es)\n", static_cast<long long>(count.total));

  // The same search by grep over the saved file, for comparison.
  char path[] = "/tmp/find_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) {
    close(fd);
    {
      std::ofstream out(path, std::ios::binary);
      log.save([&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      });
    }
    const std::string grep = std::string("grep -c -i findme ") + path + " >/dev/null";
    const Step g = measure([&] {
      if (std::system(grep.c_str()) < 0) std::perror("grep");
    });
    report("grep -c -i findme over the saved file", g, gib);
    const std::string grepHex =
        std::string("grep -c -i 'fe,ed,fa,ce,ca,fe,' ") + path + " >/dev/null";
    report("grep -c -i 'fe,ed,fa,ce,ca,fe,' saved file", measure([&] {
             if (std::system(grepHex.c_str()) < 0) std::perror("grep");
           }),
           gib);
    std::remove(path);
  }

  // Ctrl+A, Delete, then Ctrl+Z: the pieces come back, no copy of the text is made.
  const long long size = store.size();
  const std::size_t memory = store.memoryBytes();
  report("delete all (kept for undo)", measure([&] { log.remove(0, store.size()); }), gib);
  report("undo of it", measure([&] { log.undo(); }), gib);
  std::printf("  size back %lld of %lld; store memory %.1f MiB before, %.1f MiB after\n",
              static_cast<long long>(store.size()), size, static_cast<double>(memory) / (1 << 20),
              static_cast<double>(store.memoryBytes()) / (1 << 20));
  report("Clear (kept for undo)", measure([&] { log.Clear(); }), gib);
  report("undo of it", measure([&] { log.undo(); }), gib);
  std::printf("  size back %lld of %lld\n", static_cast<long long>(store.size()), size);
  return 0;
}
