// receive_bench: what the receive log costs through the real window: memory per MiB received,
// end-to-end throughput, the window thread's timer delays during a flood, the cost of each
// appended MiB from the first to the last, scrolling a long log, saving it, and what reception
// costs when nothing comes. The log store runs beside the log as it was kept before it (the whole
// text in a QPlainTextEdit, bench/plain_text_log), in the same run.
//
// The device is a pseudo-terminal whose slave is mapped as COM3; a thread of ours plays the
// device on the master side, writing random bytes made as they go (and made again to check the
// log). The window runs offscreen. One run prints the whole report; the figures are compared with
// their bars, but the exit code is 0 whatever they are (1 only when the benchmark cannot run).
#include "plain_text_log.h"

#include "log/log_file.h"
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "port/port_stream.h"
#include "reception/log_feed.h"
#include "reception/worker.h"
#include "text/code_page.h"
#include "window/form.h"
#include "window/globals.h"

#include "support/device.h"
#include "support/log_files.h"
#include "support/memory.h"
#include "support/ser2net.h"
#include "support/stats.h"
#include "support/tasks.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using porttool::bench::fileText;
using porttool::bench::loadAverage;
using porttool::bench::Machine;
using porttool::bench::machineFacts;
using porttool::bench::percentile;
using porttool::bench::processCpu;
using porttool::bench::resetPeakResident;
using porttool::bench::sampleTask;
using porttool::bench::sampleTasks;
using porttool::bench::seconds;
using porttool::bench::selfStatusKiB;
using porttool::bench::taskIds;
using porttool::bench::TaskSample;
using porttool::bench::threadCpu;
using porttool::bench::verdict;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Shared by the device's writer and SavedTextCheck: both generators have to start from it, or the
// check would compare the log with bytes that were not sent.
constexpr std::uint32_t kSeed = 20261222;
constexpr std::size_t kWriteChunk = 64 * 1024;
// Both the timer's interval and the amount taken off each measured interval, so the delay figures
// stay right when this is changed.
constexpr int kTickMs = 10;
constexpr double kMiB = 1024.0 * 1024.0;
// A flood that brings no new item for this long is given up (reported, not waited for).
constexpr auto kStallLimit = 30s;

// ---- options ---------------------------------------------------------------------------------

struct Options {
  // One flood in a process of its own, run by the benchmark itself: --single store|plain
  // hex|char BYTES RESULT-FILE.
  bool single = false;
  bool singleStore = true;
  bool singleHex = true;
  std::string resultPath;
  std::size_t bytes = 8u << 20;
  std::size_t bigBytes = 0;
  bool reference = true;
  double idleSeconds = 10;
  // A paced line: bytes a second, sent in slices this many ms apart, for this long (0: none).
  double trickleSeconds = 10;
  std::size_t trickleRate = 11520;
  int trickleSliceMs = 100;
  bool trickleOnly = false;
  int trickleHex = -1;  // -1: both, 0: HEX off only, 1: HEX on only
  std::string jsonPath;
  std::string saveFolder;
  // The floods also (or, with networkOnly, only: the log store's) through a real ser2net in front
  // of the same pseudo-terminal, COM3 naming its rfc2217:// address.
  bool network = false;
  bool networkOnly = false;
  bool singleNetwork = false;
};

void usage(std::FILE* to) {
  std::fprintf(
      to,
      "usage: receive_bench [--bytes N] [--big-bytes N] [--no-reference] [--idle-seconds S]\n"
      "                     [--trickle-seconds S] [--trickle-rate B] [--trickle-slice-ms MS]\n"
      "                     [--trickle-hex on|off] [--trickle-only] [--save-folder DIR]\n"
      "                     [--network] [--network-only] [--json FILE]\n"
      "  --bytes N         bytes per flood, both logs, HEX on and off (default 8388608)\n"
      "  --big-bytes N     also floods of N bytes into the log store alone (default none)\n"
      "  --no-reference    leave out the log as it was kept before the store\n"
      "  --idle-seconds S  length of each idle measurement (default 10)\n"
      "  --trickle-seconds S  length of each paced-line measurement (default 10, 0 for none)\n"
      "  --trickle-rate B  the paced line's bytes a second (default 11520: 115200 bit/s 8N1)\n"
      "  --trickle-slice-ms MS  the paced line sends every MS milliseconds (default 100)\n"
      "  --trickle-only    only the paced line, HEX on and off, recording off and on\n"
      "  --trickle-hex on|off  the paced line with HEX on or off only (default both)\n"
      "  --save-folder DIR where the saves go (default a temporary folder)\n"
      "  --network         also the log store's floods through ser2net (rfc2217://) on the "
      "loopback\n"
      "  --network-only    only the log store's floods, HEX on and off, on the pseudo-terminal "
      "and\n"
      "                    through ser2net, beside each other\n"
      "  --json FILE       also write the figures as JSON to FILE\n");
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    try {
      if (a == "--bytes" || a == "--big-bytes") {
        auto v = value();
        if (!v) return std::nullopt;
        const long long n = std::stoll(*v);
        if (n < (a == "--bytes" ? 1 : 0)) return std::nullopt;
        (a == "--bytes" ? o.bytes : o.bigBytes) = static_cast<std::size_t>(n);
      } else if (a == "--single") {
        if (i + 4 >= argc) return std::nullopt;
        o.single = true;
        o.singleStore = std::string(argv[++i]) == "store";
        o.singleHex = std::string(argv[++i]) == "hex";
        o.bytes = static_cast<std::size_t>(std::stoll(argv[++i]));
        o.resultPath = argv[++i];
      } else if (a == "--network") {
        o.network = true;
      } else if (a == "--network-only") {
        o.network = o.networkOnly = true;
      } else if (a == "--through-ser2net") {
        o.singleNetwork = true;  // the flood of a --single run
      } else if (a == "--no-reference") {
        o.reference = false;
      } else if (a == "--idle-seconds") {
        auto v = value();
        if (!v) return std::nullopt;
        o.idleSeconds = std::stod(*v);
        if (!(o.idleSeconds > 0)) return std::nullopt;
      } else if (a == "--trickle-seconds") {
        auto v = value();
        if (!v) return std::nullopt;
        o.trickleSeconds = std::stod(*v);
        if (!(o.trickleSeconds >= 0)) return std::nullopt;
      } else if (a == "--trickle-rate" || a == "--trickle-slice-ms") {
        auto v = value();
        if (!v) return std::nullopt;
        const long long n = std::stoll(*v);
        if (n < 1) return std::nullopt;
        if (a == "--trickle-rate")
          o.trickleRate = static_cast<std::size_t>(n);
        else
          o.trickleSliceMs = static_cast<int>(std::min<long long>(n, 10000));
      } else if (a == "--trickle-hex") {
        auto v = value();
        if (!v || (*v != "on" && *v != "off")) return std::nullopt;
        o.trickleHex = *v == "on" ? 1 : 0;
      } else if (a == "--trickle-only") {
        o.trickleOnly = true;
      } else if (a == "--json" || a == "--save-folder") {
        auto v = value();
        if (!v) return std::nullopt;
        (a == "--json" ? o.jsonPath : o.saveFolder) = *v;
      } else if (a == "--help" || a == "-h") {
        usage(stdout);
        std::exit(0);
      } else {
        return std::nullopt;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return o;
}

// ---- the data and the device ---------------------------------------------------------------

// The flood's bytes, made as they are written, and made again to check the log.
class RandomBytes {
 public:
  explicit RandomBytes(std::uint32_t seed) : rng_(seed) {}
  // One draw of the generator for each byte, of which the low eight bits are kept. fill() goes
  // through here too, so bytes written in chunks and bytes checked one at a time follow the same
  // sequence.
  std::uint8_t next() { return static_cast<std::uint8_t>(rng_() & 0xFF); }
  void fill(char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(next());
  }

 private:
  std::mt19937 rng_;
};

// The device, its slave linked as COM3 into a fresh ports folder ($PORTTOOL_PORTS); or, through
// the network, a real ser2net serving the slave with its defaults, and COM3 naming its address.
class Device : public porttool::bench::Device {
 public:
  explicit Device(bool network = false) {
    if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
    if (network) {
      if (!porttool::testing::Ser2net::available())
        throw std::runtime_error("ser2net is not installed (scripts/setup.sh)");
      server_ = std::make_unique<porttool::testing::Ser2net>(slavePath());
    }
    std::filesystem::create_symlink(server_ ? server_->url() : slavePath(),
                                    folder_.filePath("COM3").toStdString());
    setenv("PORTTOOL_PORTS", folder_.path().toLocal8Bit().constData(), 1);
  }
  bool network() const { return server_ != nullptr; }

  // Writes n random bytes as fast as the line takes them, unless `stop` is raised.
  bool writeRandom(std::size_t n, std::uint32_t seed, const std::atomic<bool>& stop) {
    RandomBytes bytes(seed);
    std::vector<char> chunk(kWriteChunk);
    std::size_t at = 0;
    while (at < n) {
      const std::size_t part = std::min(kWriteChunk, n - at);
      bytes.fill(chunk.data(), part);
      std::size_t done = 0;
      while (done < part) {
        if (stop.load(std::memory_order_relaxed)) return false;
        const ssize_t w = ::write(master(), chunk.data() + done, part - done);
        if (w > 0) {
          done += static_cast<std::size_t>(w);
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) return false;
        pollfd p{master(), POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
      at += part;
    }
    return true;
  }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<porttool::testing::Ser2net> server_;
};

// The saved text of a log that holds received items (and line breaks) only, checked piece by
// piece against the bytes sent.
class SavedTextCheck {
 public:
  // The generator starts from the same seed as the device's, so one check object serves one flood,
  // from its first byte on.
  SavedTextCheck(bool hex, std::size_t expected) : hex_(hex), expected_(expected), bytes_(kSeed) {}

  // A piece may end anywhere, even inside an item or a break; what is left over waits in carry_
  // for the next piece. In HEX, the piece "41,0D" yields the item 41 and keeps "0D" until its
  // comma arrives. After the first problem, further pieces are ignored, so the note tells where
  // things first went wrong.
  void feed(std::string_view piece) {
    if (!problem_.empty()) return;
    carry_.append(piece);
    const std::size_t width = hex_ ? 3 : 2;
    std::size_t p = 0;
    while (carry_.size() - p >= width) {
      // A break cannot be mistaken for an item: in character form an item's second byte is a
      // comma, so even a received CR reads as CR and comma, and in HEX an item starts with a
      // digit.
      if (carry_[p] == '\r' && carry_[p + 1] == '\n') {
        p += 2;
        continue;
      }
      int value = -1;
      if (hex_) {
        const int hi = digit(carry_[p]), lo = digit(carry_[p + 1]);
        // "4F," gives 4 * 16 + 15 = 79. A wrong digit or a missing comma leaves the value at -1,
        // which is reported below.
        if (hi >= 0 && lo >= 0 && carry_[p + 2] == ',') value = hi * 16 + lo;
      } else if (carry_[p + 1] == ',') {
        value = static_cast<std::uint8_t>(carry_[p]);
      }
      // offset_ counts what earlier calls have used up, so the sum is the position in the whole
      // text and not in this piece.
      if (value < 0) return fail("no item at byte " + std::to_string(offset_ + p));
      if (items_ >= expected_) return fail("more items than were sent");
      // next() moves the generator on, so it must be called exactly once per item, and after the
      // count has been checked.
      if (value != bytes_.next())
        return fail("item " + std::to_string(items_) + " differs from the byte sent");
      ++items_;
      p += width;
    }
    offset_ += p;
    carry_.erase(0, p);
  }

  // To be called once, after the last piece. The note receives the first problem found, or the
  // sentence for success.
  bool finish(std::string& note) {
    // What may be left: the final line break.
    if (problem_.empty() && !(carry_.empty() || carry_ == "\r\n"))
      fail("the text ends in the middle of an item");
    // Too few items can be noticed only here, at the end; too many are caught in feed().
    if (problem_.empty() && items_ != expected_)
      fail(std::to_string(items_) + " items of " + std::to_string(expected_));
    note = problem_.empty() ? "the saved text holds exactly the bytes sent" : problem_;
    return problem_.empty();
  }

 private:
  // Lower-case letters are no digits here, so a log written with them fails the check.
  static int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  void fail(std::string why) { problem_ = std::move(why); }

  bool hex_;
  std::size_t expected_;
  RandomBytes bytes_;
  std::string carry_;
  std::size_t offset_ = 0;
  std::size_t items_ = 0;
  std::string problem_;
};

// Keeps the event loop turning for at least the given time. The short sleep keeps it from
// occupying a core; one long event delivery can make the call last longer than asked.
void spinEvents(std::chrono::milliseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
}

// The worker's threads: plain std::threads keep the process's name, Qt names its own threads
// after their class or object. The port layer may have one of its own besides the worker.
std::vector<pid_t> newWorkerThreads(const std::vector<pid_t>& before, std::string& finding) {
  // The main thread's id is the process id, so this is the name that plain threads inherit.
  const std::string mainName = sampleTask(getpid())->name;
  std::vector<pid_t> found;
  for (pid_t tid : taskIds()) {
    // Threads that were there before the worker was made are passed over; `before` must be sorted,
    // as taskIds() returns it.
    if (std::binary_search(before.begin(), before.end(), tid)) continue;
    const auto s = sampleTask(tid);
    if (s && s->name == mainName) found.push_back(tid);
  }
  finding = found.size() == 1 ? "the one new thread named like the process"
                              : "the " + std::to_string(found.size()) +
                                    " new threads named like the process, summed";
  return found;
}

// The threads' processor seconds and context switches, summed.
TaskSample sampleThreads(const std::vector<pid_t>& tids) {
  TaskSample sum;
  for (pid_t tid : tids) {
    // A thread that has ended adds nothing to the sum.
    if (const auto s = sampleTask(tid)) {
      sum.cpu += s->cpu;
      sum.voluntary += s->voluntary;
      sum.involuntary += s->involuntary;
    }
  }
  return sum;
}

// ---- the window --------------------------------------------------------------------------------

// The window on COM3 9600, shown offscreen, with the worker's thread found. An error box at
// start-up is answered and makes this fail.
struct Window {
  QTemporaryDir folder;
  std::unique_ptr<TForm1> form;
  std::vector<pid_t> workerTids;
  std::string workerFinding;

  Window() {
    // Listed before the form exists, so that the threads its start-up brings stand out as new.
    const std::vector<pid_t> before = taskIds();
    QString startupError;
    // An error box shown while the form is being built runs an event loop of its own, in which
    // this timer still fires. It keeps the text and closes the box; otherwise an offscreen run
    // would wait for a click that nobody can give.
    QTimer guard;
    guard.setInterval(50);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        startupError = box->text();
        box->done(QMessageBox::Ok);
      }
    });
    guard.start();
    StartupOptions options;
    options.arguments = {"3", "9600"};
    options.executablePath = folder.filePath("porttool").toStdString();
    form = std::make_unique<TForm1>(std::move(options));
    guard.stop();
    // The two globals are checked besides the box: without a worker or an open port, a flood would
    // show nothing until the stall limit ran out.
    if (!startupError.isEmpty() || !InRs || !PortStream)
      throw std::runtime_error("the window did not start on COM3: " + startupError.toStdString());
    form->show();
    // Lets the start-up settle before the threads are listed.
    spinEvents(200ms);
    workerTids = newWorkerThreads(before, workerFinding);
  }

  ~Window() {
    // The form goes first, while the port is still open. Closing the port afterwards matters to
    // runIdle, which makes a second window on COM3 in the same process.
    form.reset();
    PortStream.reset();
  }
};

// ---- the logs under test -------------------------------------------------------------------

// A receive log in a shown window, fed by the real worker through the real feed.
class Target {
 public:
  virtual ~Target() = default;
  virtual const char* name() const = 0;
  // What the worker's wake-ups are posted to.
  virtual QObject* receiver() = 0;
  virtual void start(bool hex) = 0;
  virtual std::size_t items(int width) const = 0;
  virtual std::size_t waiting() const = 0;
  // The chunks the worker has read so far.
  virtual std::uint64_t chunks() const = 0;
  virtual const std::vector<pid_t>& workerTids() const = 0;
  // Asks for the save as the Save button does once the name is confirmed; returns when the
  // window's thread is free again.
  virtual void save(const std::string& path) = 0;
  // Runs the event loop until the file is complete; the error that cut it short, if any.
  virtual std::string awaitSaved() { return {}; }
  virtual void check(SavedTextCheck& check) const = 0;
  virtual QAbstractScrollArea& box() = 0;
};

// The program's own window, whose log is the log store.
class StoreTarget final : public Target {
 public:
  const char* name() const override { return "log store"; }
  QObject* receiver() override { return window_.form.get(); }
  void start(bool hex) override {
    window_.form->Hexed->setChecked(hex);
    window_.form->Priem->setChecked(true);
  }
  std::size_t items(int width) const override {
    // Every character but the line breaks belongs to an item (the start-up text is a break).
    const porttool::log::LogStore& store = window_.form->InBuf->log().store();
    return static_cast<std::size_t>(store.size() - (store.lineCount() - 1)) /
           static_cast<std::size_t>(width);
  }
  std::size_t waiting() const override { return InRs ? InRs->waiting() : 0; }
  std::uint64_t chunks() const override { return InRs ? InRs->chunksRead() : 0; }
  const std::vector<pid_t>& workerTids() const override { return window_.workerTids; }
  void save(const std::string& path) override {
    ended_.reset();
    QObject::connect(
        window_.form.get(), &TForm1::logSaveEnded, window_.form.get(),
        [this](const QString& p) { ended_ = p.toStdString(); }, Qt::SingleShotConnection);
    window_.form->saveLogTo(path);
  }
  std::string awaitSaved() override {
    // A write error would come up in the error box: answered, and its text taken.
    std::string error;
    while (!ended_) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        error = box->text().toStdString();
        box->done(QMessageBox::Ok);
      }
    }
    return error;
  }
  void check(SavedTextCheck& check) const override {
    window_.form->InBuf->log().save([&](std::string_view piece) { check.feed(piece); });
  }
  QAbstractScrollArea& box() override { return *window_.form->InBuf; }

 private:
  Window window_;
  std::optional<std::string> ended_;  // the path of the save that ended
};

// The log as it was kept before the store, in a window of the same size and font, on the same
// port, worker and feed.
class PlainTextTarget final : public Target {
 public:
  explicit PlainTextTarget(const porttool::CodePage& codePage) {
    const std::vector<pid_t> before = taskIds();
    QFont font = host_.font();
    font.setFamily(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    host_.setFont(font);
    host_.resize(516, 384);
    edit_ = new QPlainTextEdit(&host_);
    edit_->setGeometry(8, 120, 497, 201);
    log_ = std::make_unique<porttool::bench::PlainTextLog>(*edit_, codePage);
    log_->setText("\r\n");
    port_ = porttool::port::PortStream::open("COM3");
    porttool::port::ConfigurePort(*port_, 9600);
    feed_ = std::make_unique<porttool::reception::LogFeed>(
        *log_,
        [this](std::vector<porttool::log::LogItem>& out, std::size_t max) {
          return worker_ ? worker_->takeItems(out, max) : 0;
        },
        [](const std::function<void()>& step) {
          try {
            step();
          } catch (const std::exception& e) {
            std::printf("  (error while taking items: %s)\n", e.what());
          }
        });
    worker_ = std::make_unique<porttool::reception::TInRs>(
        *port_, porttool::reception::TInRs::Events{[this] {
                                                     QMetaObject::invokeMethod(
                                                         &host_, [this] { feed_->drain(); },
                                                         Qt::QueuedConnection);
                                                   },
                                                   {},
                                                   {}});
    host_.show();
    spinEvents(200ms);
    workerTids_ = newWorkerThreads(before, finding_);
  }
  ~PlainTextTarget() override {
    worker_.reset();
    feed_.reset();
  }

  const char* name() const override { return "plain text (before)"; }
  QObject* receiver() override { return &host_; }
  void start(bool hex) override {
    worker_->setHex(hex);
    worker_->setReceiving(true);
  }
  std::size_t items(int width) const override {
    const QTextDocument* doc = edit_->document();
    return static_cast<std::size_t>(doc->characterCount() - doc->blockCount()) /
           static_cast<std::size_t>(width);
  }
  std::size_t waiting() const override { return worker_->waiting(); }
  std::uint64_t chunks() const override { return worker_->chunksRead(); }
  const std::vector<pid_t>& workerTids() const override { return workerTids_; }
  void save(const std::string& path) override {
    porttool::testing::saveLogFile(path, log_->bytes());
  }
  void check(SavedTextCheck& check) const override { check.feed(log_->bytes()); }
  QAbstractScrollArea& box() override { return *edit_; }

 private:
  QWidget host_;
  QPlainTextEdit* edit_ = nullptr;
  std::unique_ptr<porttool::bench::PlainTextLog> log_;
  std::unique_ptr<porttool::port::PortStream> port_;
  std::unique_ptr<porttool::reception::LogFeed> feed_;
  std::unique_ptr<porttool::reception::TInRs> worker_;
  std::vector<pid_t> workerTids_;
  std::string finding_;
};

// ---- where the window's thread spends a flood ---------------------------------------------------

// The outermost event deliveries on the window's thread.
struct ThreadProfile {
  // Times are in seconds except for `turns`, which is in milliseconds. An outermost delivery goes
  // into exactly one of taking, painting and other, and into `turns` as well.
  double taking = 0;  // the window taking items: take, line rule, append, following
  double longestTake = 0;
  std::size_t takes = 0;
  std::vector<double> turns;  // ms of every event delivery on the window's thread, of any kind
  double painting = 0;
  std::size_t paints = 0;
  double other = 0;
};

class BenchApplication final : public QApplication {
 public:
  BenchApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  // Profiles from here until stop(); `receiver` gets the worker's wake-ups. afterTake runs after
  // every take with how long it took (s).
  void profile(ThreadProfile* into, QObject* receiver, std::function<void(double)> afterTake) {
    // `into` and `receiver` are kept as plain pointers and must stay valid until stop().
    profile_ = into;
    receiver_ = receiver;
    afterTake_ = std::move(afterTake);
  }
  void stop() {
    profile_ = nullptr;
    afterTake_ = nullptr;
  }

  // Times the outermost deliveries on the window's thread. An event sent from inside a handler is
  // part of the delivery that sent it, so counting it again would add the same time twice; depth_
  // tells the two apart. Deliveries on other threads go straight through and do not touch depth_,
  // which therefore needs no lock.
  bool notify(QObject* receiver, QEvent* event) override {
    if (!profile_ || depth_ > 0 || QThread::currentThread() != thread()) {
      const bool onThread = QThread::currentThread() == thread();
      if (onThread) ++depth_;
      const bool result = QApplication::notify(receiver, event);
      if (onThread) --depth_;
      return result;
    }
    const QEvent::Type type = event->type();
    // The window takes items in a queued call, and the rest of a flood through the feed's timer.
    const bool take =
        (type == QEvent::MetaCall && receiver == receiver_) ||
        (type == QEvent::Timer && receiver->objectName() == QLatin1String("moreReceived"));
    // A copy, so that the figures still have a place to go if profile_ is cleared during the
    // delivery.
    ThreadProfile* p = profile_;
    depth_ = 1;
    const auto start = Clock::now();
    const bool result = QApplication::notify(receiver, event);
    const double d = seconds(Clock::now() - start);
    depth_ = 0;
    p->turns.push_back(d * 1e3);
    if (take) {
      p->taking += d;
      p->longestTake = std::max(p->longestTake, d);
      ++p->takes;
      // Called after the time has been taken, so what the callback itself does is not charged to
      // the take.
      if (afterTake_) afterTake_(d);
    } else if (type == QEvent::UpdateRequest || type == QEvent::Paint ||
               type == QEvent::UpdateLater) {
      p->painting += d;
      ++p->paints;
    } else {
      p->other += d;
    }
    return result;
  }

 private:
  ThreadProfile* profile_ = nullptr;
  QObject* receiver_ = nullptr;
  std::function<void(double)> afterTake_;
  int depth_ = 0;
};

// The cast holds because main() builds a BenchApplication as the program's application object;
// this must not be called before that.
BenchApplication* benchApp() {
  return static_cast<BenchApplication*>(QCoreApplication::instance());
}

// ---- a flood
// -------------------------------------------------------------------------------------

struct FloodResult {
  std::string log;
  bool network = false;  // through ser2net
  bool hex = false;
  std::size_t bytes = 0;
  bool complete = false;
  std::size_t itemsShown = 0;
  double endToEnd = 0;    // s, first byte written to last item in the log
  double deviceDone = 0;  // s, first byte written to last byte written
  std::size_t mostWaiting = 0;
  std::uint64_t chunks = 0;  // read by the worker during the flood
  std::size_t ticks = 0;
  double delayP50 = 0, delayP99 = 0, delayMax = 0;  // ms
  double cpuProcess = 0, cpuWindow = 0, cpuWorker = 0, cpuDevice = 0;
  // A peak of -1 means unknown, because the mark could not be reset; printFlood then leaves out
  // the bars that need it. savePeakKiB follows the same rule.
  long rssBaseKiB = 0, peakKiB = -1, rssAfterKiB = 0;
  // The window thread's time taking items, per MiB of items taken (ms).
  std::vector<double> costPerMiB;
  bool verified = false;
  std::string verifyNote;
  double scrollToTop = 0, scrollToEnd = 0;  // ms, the scroll and one paint
  bool saved = false;
  std::string saveNote;
  double saveSeconds = 0;      // until the file is complete
  double saveHeld = 0;         // the window's thread held by the save itself
  double saveLongestTurn = 0;  // ms, the longest event delivery while the file was written
  long savePeakKiB = -1, saveBaseKiB = 0;
  std::uintmax_t fileBytes = 0;
  ThreadProfile profile;
};

// The mean of a share of the per-MiB costs, from the front or the back.
double meanCost(const std::vector<double>& costs, bool front) {
  // A tenth of the bins, but at least one: 256 bins give means over 25, while 8 bins compare the
  // first MiB with the last alone.
  if (costs.empty()) return 0;
  const std::size_t n = std::max<std::size_t>(1, costs.size() / 10);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += costs[front ? i : costs.size() - 1 - i];
  return sum / static_cast<double>(n);
}

double timedScroll(QAbstractScrollArea& box, bool toTop) {
  QScrollBar* bar = box.verticalScrollBar();
  const auto t0 = Clock::now();
  bar->setValue(toTop ? 0 : bar->maximum());
  // repaint() paints before it returns, where update() would leave the paint to a later event
  // outside the measured time.
  box.viewport()->repaint();
  return seconds(Clock::now() - t0) * 1e3;
}

FloodResult runFlood(Device& device, Target& target, bool hex, std::size_t bytes,
                     const std::string& saveFolder) {
  FloodResult r;
  r.log = target.name();
  r.network = device.network();
  r.hex = hex;
  r.bytes = bytes;
  const int width = hex ? 3 : 2;
  target.start(hex);
  spinEvents(100ms);

  QEventLoop loop;
  bool done = false;
  Clock::time_point finished{};
  Clock::time_point lastProgress = Clock::now();
  std::size_t shown = target.items(width);
  const std::size_t perMiB = 1u << 20;
  r.costPerMiB.assign((bytes + perMiB - 1) / perMiB, 0.0);

  std::vector<Clock::time_point> ticks;
  ticks.reserve(1 << 18);
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(kTickMs);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    ticks.push_back(now);
    r.mostWaiting = std::max(r.mostWaiting, target.waiting());
    if (now - lastProgress > kStallLimit) loop.quit();
  });

  const bool peakReset = resetPeakResident();
  r.rssBaseKiB = selfStatusKiB("VmRSS");
  const double process0 = processCpu();
  const double window0 = threadCpu();
  const std::vector<pid_t> workerTids = target.workerTids();
  const double worker0 = sampleThreads(workerTids).cpu;
  const std::uint64_t chunks0 = target.chunks();

  std::atomic<bool> stopDevice{false};
  Clock::time_point firstWrite{}, lastWrite{};
  double deviceCpu = 0;
  r.profile.turns.reserve(1 << 16);
  benchApp()->profile(&r.profile, target.receiver(), [&](double took) {
    const std::size_t now = target.items(width);
    if (now > shown) {
      lastProgress = Clock::now();
      const std::size_t bin = std::min((now - 1) / perMiB, r.costPerMiB.size() - 1);
      r.costPerMiB[bin] += took * 1e3;
    }
    shown = now;
    if (!done && now >= bytes) {
      done = true;
      finished = Clock::now();
      loop.quit();
    }
  });
  tick.start();
  ticks.push_back(Clock::now());
  std::thread writer([&] {
    const double c0 = threadCpu();
    firstWrite = Clock::now();
    device.writeRandom(bytes, kSeed, stopDevice);
    lastWrite = Clock::now();
    deviceCpu = threadCpu() - c0;
  });
  if (!done) loop.exec();
  tick.stop();
  benchApp()->stop();

  const double process1 = processCpu();
  const double window1 = threadCpu();
  const double worker1 = sampleThreads(workerTids).cpu;
  r.chunks = target.chunks() - chunks0;
  r.peakKiB = peakReset ? selfStatusKiB("VmHWM") : -1;
  r.rssAfterKiB = selfStatusKiB("VmRSS");
  stopDevice = true;
  writer.join();

  r.complete = done;
  r.itemsShown = shown;
  r.endToEnd = done ? seconds(finished - firstWrite) : 0;
  r.deviceDone = seconds(lastWrite - firstWrite);
  r.cpuDevice = deviceCpu;
  r.cpuProcess = process1 - process0;
  r.cpuWindow = window1 - window0;
  r.cpuWorker = worker1 - worker0;
  std::vector<double> delays;
  for (std::size_t i = 1; i < ticks.size(); ++i)
    delays.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count() -
                     kTickMs);
  r.ticks = delays.size();
  r.delayP50 = percentile(delays, 0.50);
  r.delayP99 = percentile(delays, 0.99);
  r.delayMax = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
  QCoreApplication::processEvents();

  // Outside the timed part: the log holds exactly the bytes sent.
  {
    SavedTextCheck check(hex, bytes);
    target.check(check);
    r.verified = check.finish(r.verifyNote);
  }

  // Scrolling from the end to the top and back, each with the paint it brings, once the last
  // frame of the flood has shown.
  spinEvents(200ms);
  target.box().setFocus();
  r.scrollToTop = timedScroll(target.box(), true);
  r.scrollToEnd = timedScroll(target.box(), false);

  // Saving: how long the window's thread is held, and the memory it takes on top.
  const std::string path = saveFolder + "/receive-bench-save.txt";
  std::remove(path.c_str());
  const bool saveReset = resetPeakResident();
  r.saveBaseKiB = selfStatusKiB("VmRSS");
  // While the file is written elsewhere, the window's thread is watched with a 1 ms timer: the
  // longest gap between its timeouts is the longest the window went without answering.
  QTimer saveTick;
  saveTick.setTimerType(Qt::PreciseTimer);
  saveTick.setInterval(1);
  auto lastTick = Clock::now();
  QObject::connect(&saveTick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    r.saveLongestTurn = std::max(r.saveLongestTurn, seconds(now - lastTick) * 1e3);
    lastTick = now;
  });
  const auto s0 = Clock::now();
  try {
    target.save(path);
    r.saveHeld = seconds(Clock::now() - s0);
    saveTick.start();
    lastTick = Clock::now();
    const std::string failed = target.awaitSaved();
    saveTick.stop();
    r.saved = failed.empty();
    r.saveNote = r.saved ? "written" : failed;
  } catch (const std::exception& e) {
    r.saveNote = e.what();
  }
  r.saveSeconds = seconds(Clock::now() - s0);
  r.savePeakKiB = saveReset ? selfStatusKiB("VmHWM") : -1;
  std::error_code error;
  r.fileBytes = std::filesystem::file_size(path, error);
  std::remove(path.c_str());
  return r;
}

struct IdleResult {
  bool receiving = false;
  double wall = 0;
  double cpuProcess = 0;      // % of one core
  double cpuWorker = 0;       // % of one core
  double workerSwitches = 0;  // per second
  long workerVoluntary = 0, workerInvoluntary = 0;
  long mainSwitches = 0;
  long otherSwitches = 0;
  std::string others;
  std::string workerFinding;
  // Without a worker thread, zero wake-ups would mean nothing; printIdle uses this to keep the bar
  // from passing then.
  bool workerFound = false;
};

IdleResult runIdle(bool receiving, double span) {
  IdleResult r;
  r.receiving = receiving;
  Device device;
  Window window;
  r.workerFinding = window.workerFinding;
  r.workerFound = !window.workerTids.empty();
  TForm1& form = *window.form;
  // Reception on for a moment in both cases, so that "paused" is a worker that did read and was
  // switched off, not one that never started.
  form.Priem->setChecked(true);
  spinEvents(200ms);
  if (!receiving) form.Priem->setChecked(false);
  // The read under way returns within 55 ms; the recording flushes the switch's event within its
  // flush gap (a second).
  spinEvents(1500ms);
  QCoreApplication::processEvents();

  const pid_t mainTid = getpid();
  const auto before = sampleTasks();
  const double cpu0 = processCpu();
  const auto t0 = Clock::now();
  // The window's thread runs no event loop here: it sleeps, and wakes once at the end.
  std::this_thread::sleep_for(std::chrono::duration<double>(span));
  const auto t1 = Clock::now();
  const double cpu1 = processCpu();
  const auto after = sampleTasks();

  r.wall = seconds(t1 - t0);
  r.cpuProcess = 100.0 * (cpu1 - cpu0) / r.wall;
  for (const auto& [tid, a] : after) {
    const auto b = before.find(tid);
    if (b == before.end()) continue;
    const long ds = a.switches() - b->second.switches();
    if (std::find(window.workerTids.begin(), window.workerTids.end(), tid) !=
        window.workerTids.end()) {
      r.workerVoluntary += a.voluntary - b->second.voluntary;
      r.workerInvoluntary += a.involuntary - b->second.involuntary;
      r.workerSwitches += static_cast<double>(ds) / r.wall;
      r.cpuWorker += 100.0 * (a.cpu - b->second.cpu) / r.wall;
    } else if (tid == mainTid) {
      r.mainSwitches = ds;
    } else {
      r.otherSwitches += ds;
      if (ds > 0) r.others += (r.others.empty() ? "" : ", ") + a.name + " " + std::to_string(ds);
    }
  }
  return r;
}

// ---- a paced line -------------------------------------------------------------------------------

// One thread of the process over a paced line.
struct TrickleThread {
  pid_t tid = 0;
  std::string what;
  long voluntary = 0, involuntary = 0;
  double cpu = 0;       // s
  bool program = true;  // false for the benchmark's own device thread
};

struct TrickleResult {
  bool record = false;
  bool hex = true;
  double wall = 0;
  std::size_t rate = 0;
  int sliceMs = 0;
  std::size_t slices = 0;
  std::size_t bytes = 0;
  double cpuProgram = 0;  // % of one core, the device thread left out
  double wakeUps = 0;     // a second, the program's threads summed
  std::vector<TrickleThread> threads;
  bool logFocused = false;
  // For each slice: from its write to the first paint of the log that shows its last byte (ms).
  std::vector<double> shownMs;
  std::size_t neverShown = 0;
  std::size_t paints = 0;
  bool verified = false;
  std::string verifyNote;
};

// Where a sleeping thread waits in the kernel: tells the worker (poll) from a thread on a
// condition variable (futex) when both carry the process's name.
std::string waitChannel(pid_t tid) {
  std::string w = fileText("/proc/self/task/" + std::to_string(tid) + "/wchan");
  while (!w.empty() && (w.back() == '\n' || w.back() == '\0')) w.pop_back();
  return w.empty() || w == "0" ? std::string("running or unknown") : w;
}

// A device that sends `rate` bytes a second in slices `sliceMs` apart, to the real window with
// reception on, HEX on or off, recording into a fresh folder or not at all. The window's thread
// runs its event loop throughout, as it does for an operator.
TrickleResult runTrickle(bool record, bool hex, double span, std::size_t rate, int sliceMs) {
  TrickleResult r;
  r.record = record;
  r.hex = hex;
  r.rate = rate;
  r.sliceMs = sliceMs;
  QTemporaryDir captures;
  const QByteArray captureBefore = qgetenv("PORTTOOL_CAPTURE");
  qputenv("PORTTOOL_CAPTURE", record ? captures.path().toLocal8Bit() : QByteArray("off"));
  Device device;
  Window window;
  if (captureBefore.isNull())
    qunsetenv("PORTTOOL_CAPTURE");
  else
    qputenv("PORTTOOL_CAPTURE", captureBefore);
  TForm1& form = *window.form;
  form.Hexed->setChecked(hex);
  form.Priem->setChecked(true);
  spinEvents(300ms);
  r.logFocused = form.InBuf->hasFocus();

  const porttool::log::LogStore& store = form.InBuf->log().store();
  const std::size_t width = hex ? 3 : 2;
  const auto items = [&store, width] {
    return static_cast<std::size_t>(store.size() - (store.lineCount() - 1)) / width;
  };
  const std::size_t itemsBefore = items();

  // Every paint of the log: when, and how many items it showed.
  struct Paint {
    Clock::time_point at;
    std::size_t items;
  };
  std::vector<Paint> paints;
  paints.reserve(1 << 14);
  class PaintWatch final : public QObject {
   public:
    explicit PaintWatch(std::function<void()> seen) : seen_(std::move(seen)) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) seen_();
      return false;
    }

   private:
    std::function<void()> seen_;
  } watch([&] { paints.push_back({Clock::now(), items() - itemsBefore}); });
  form.InBuf->viewport()->installEventFilter(&watch);

  r.slices = static_cast<std::size_t>(std::llround(span * 1000.0 / sliceMs));
  const std::size_t perSlice = std::max<std::size_t>(1, rate * sliceMs / 1000);
  r.bytes = r.slices * perSlice;
  std::vector<Clock::time_point> written(r.slices);
  std::atomic<pid_t> deviceTid{0};
  double deviceCpu = 0;

  const auto before = sampleTasks();
  const double cpu0 = processCpu();
  const auto t0 = Clock::now();
  QEventLoop loop;
  std::thread writer([&] {
    deviceTid = static_cast<pid_t>(::syscall(SYS_gettid));
    const double c0 = threadCpu();
    RandomBytes bytes(kSeed);
    std::vector<char> slice(perSlice);
    for (std::size_t i = 0; i < r.slices; ++i) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(sliceMs) * i);
      bytes.fill(slice.data(), slice.size());
      written[i] = Clock::now();
      if (!device.send(slice.data(), slice.size())) break;
    }
    deviceCpu = threadCpu() - c0;
    // One slice's time after the last, for its frame. The writer ends the window's loop itself:
    // a QTimer this long is a coarse one and may fire up to 5 % early, and the window's thread
    // would then sit in join() while the last slices arrive, taking and painting none of them.
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(sliceMs) * (r.slices + 1));
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  writer.join();
  const auto t1 = Clock::now();
  const double cpu1 = processCpu();
  const auto after = sampleTasks();
  // A writer the machine held back ends the loop as soon as its last slice is written, which may
  // then show after the span: late, rather than taken for lost. Only the span above counts for
  // the figures.
  for (const auto until = Clock::now() + 10s;
       items() - itemsBefore < r.bytes && Clock::now() < until;)
    spinEvents(10ms);
  form.InBuf->viewport()->removeEventFilter(&watch);

  r.wall = seconds(t1 - t0);
  r.cpuProgram = 100.0 * (cpu1 - cpu0 - deviceCpu) / r.wall;
  for (const auto& [tid, a] : after) {
    const auto b = before.find(tid);
    TrickleThread t;
    t.tid = tid;
    t.voluntary = a.voluntary - (b == before.end() ? 0 : b->second.voluntary);
    t.involuntary = a.involuntary - (b == before.end() ? 0 : b->second.involuntary);
    t.cpu = a.cpu - (b == before.end() ? 0 : b->second.cpu);
    t.program = tid != deviceTid.load();
    if (tid == getpid())
      t.what = "the window's thread";
    else if (!t.program)
      t.what = "the device (this benchmark's)";
    else
      t.what = a.name + ", asleep in " + waitChannel(tid);
    if (t.program) r.wakeUps += static_cast<double>(t.voluntary + t.involuntary) / r.wall;
    if (t.voluntary + t.involuntary > 0 || t.cpu > 0) r.threads.push_back(t);
  }

  // Each slice's last byte against the paints.
  std::size_t sent = 0, p = 0;
  for (std::size_t i = 0; i < r.slices; ++i) {
    sent += perSlice;
    while (p < paints.size() && paints[p].items < sent) ++p;
    if (p == paints.size()) {
      ++r.neverShown;
      continue;
    }
    r.shownMs.push_back(
        std::chrono::duration<double, std::milli>(paints[p].at - written[i]).count());
  }
  r.paints = paints.size();

  SavedTextCheck check(hex, r.bytes);
  form.InBuf->log().save([&](std::string_view piece) { check.feed(piece); });
  r.verified = check.finish(r.verifyNote);
  return r;
}

// ---- report helpers ------------------------------------------------------------------------

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut off, not written past the buffer.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// One figure with its bar: "  name  value  bar  PASS".
int gBars = 0;
// The names of missed bars, each with the section it belongs to. In the parent process this also
// takes in what the flood processes missed.
std::vector<std::string> gFailed;
std::string gSection;

// Counts the bar and notes a miss under the current gSection, which the caller has to set first.
// `bar` is text for the reader; the decision comes in `pass`.
void barLine(const std::string& name, const std::string& value, const std::string& bar, bool pass) {
  ++gBars;
  if (!pass) gFailed.push_back(gSection + ": " + name);
  std::printf("  %-24s %-60s %-20s %s\n", name.c_str(), value.c_str(), bar.c_str(), verdict(pass));
}
void infoLine(const std::string& name, const std::string& value) {
  std::printf("  %-24s %s\n", name.c_str(), value.c_str());
}

// ---- report ------------------------------------------------------------------------------------

struct Bars {
  static constexpr double kMBPerMiB = 1.5;
  static constexpr double kSavePeak = 1.10;
  static constexpr double kFlatCost = 1.5;
  static constexpr double kP99Ms = 20;
  static constexpr double kMaxMs = 100;
  static constexpr double kScrollMs = 100;
  static constexpr double kIdleCpuPercent = 0.5;
  static constexpr double kTrickleWakeUps = 40;
  static constexpr double kTrickleCpuPercent = 0.5;
  // A slice shows within a frame or so of its arrival: a long frame, as every frame of a line
  // this fast turns the box over.
  static constexpr double kTrickleShownMs = porttool::reception::LogFeed::kTurnOverFrameMs + 50;
};

// In MB of 10^6 bytes per second: 8388608 bytes in 2 s are 4.19 MB/s. A flood that did not
// complete counts as 0.
double rate(const FloodResult& f) {
  return f.complete && f.endToEnd > 0 ? static_cast<double>(f.bytes) / f.endToEnd / 1e6 : 0;
}

// MB (10^6 bytes) of memory per MiB received, above the resident size before the flood.
double mbPerMiB(long kib, const FloodResult& f) {
  // For an 8 MiB flood and a growth of 10240 KiB: 10240 * 1024 / 10^6 = 10.49 MB, over 8 MiB that
  // is 1.31 MB per MiB.
  return (static_cast<double>(kib - f.rssBaseKiB) * 1024.0 / 1e6) /
         (static_cast<double>(f.bytes) / kMiB);
}

void printFlood(const FloodResult& f) {
  const double mib = static_cast<double>(f.bytes) / kMiB;
  const bool store = f.log == "log store";
  const char* const through = f.network ? ", through ser2net" : "";
  gSection = f.log + through + (f.hex ? ", HEX on, " : ", HEX off, ") + fmt("%.0f MiB", mib);
  std::printf("\n%s%s, HEX %s (each item \"%s\"), %.0f MiB\n", f.log.c_str(), through,
              f.hex ? "on" : "off", f.hex ? "XX," : "c,", mib);
  if (!f.complete) {
    infoLine("end-to-end", fmt("INCOMPLETE: %zu of %zu items shown when the flood stalled",
                               f.itemsShown, f.bytes));
  } else {
    infoLine("end-to-end", fmt("%zu items in %.3f s = %.2f MB/s (device wrote its last byte at "
                               "%.3f s)",
                               f.bytes, f.endToEnd, rate(f), f.deviceDone));
  }
  if (f.peakKiB >= 0) {
    const std::string value =
        fmt("peak %.2f, after %.2f MB per MiB", mbPerMiB(f.peakKiB, f), mbPerMiB(f.rssAfterKiB, f));
    if (store)
      barLine("memory above the start", value, "<= 1.5 MB per MiB",
              mbPerMiB(f.peakKiB, f) <= Bars::kMBPerMiB);
    else
      infoLine("memory above the start", value);
    infoLine("", fmt("(resident %.1f MiB before the flood, peak %.1f MiB, %.1f MiB after)",
                     f.rssBaseKiB / 1024.0, f.peakKiB / 1024.0, f.rssAfterKiB / 1024.0));
  } else {
    infoLine("memory", "unknown (could not reset VmHWM)");
  }
  barLine("timer delay p99", fmt("%.2f ms (median %.2f)", f.delayP99, f.delayP50), "< 20 ms",
          f.ticks > 0 && f.delayP99 < Bars::kP99Ms);
  barLine("timer delay max", fmt("%.2f ms (%zu intervals)", f.delayMax, f.ticks), "< 100 ms",
          f.ticks > 0 && f.delayMax < Bars::kMaxMs);
  {
    const double first = meanCost(f.costPerMiB, true), last = meanCost(f.costPerMiB, false);
    const std::string value =
        fmt("first %.2f, last %.2f ms per MiB (%zu MiB)", first, last, f.costPerMiB.size());
    if (store && f.costPerMiB.size() >= 10)
      barLine("append cost", value, "last <= 1.5x first",
              f.complete && last <= Bars::kFlatCost * first);
    else
      infoLine("append cost", value);
    if (!f.costPerMiB.empty())
      infoLine("", fmt("(the window thread taking items, per MiB taken; median %.2f, max %.2f; "
                       "first and last tenth)",
                       percentile(f.costPerMiB, 0.5),
                       *std::max_element(f.costPerMiB.begin(), f.costPerMiB.end())));
  }
  {
    const std::string value =
        fmt("%.1f ms to the top, %.1f ms back to the end", f.scrollToTop, f.scrollToEnd);
    if (store)
      barLine("scrolling", value, "< 100 ms", f.scrollToTop < Bars::kScrollMs);
    else
      infoLine("scrolling", value);
  }
  {
    const std::string value = fmt("%s: %.3f s to the whole file, %.1f MiB", f.saveNote.c_str(),
                                  f.saveSeconds, static_cast<double>(f.fileBytes) / kMiB);
    infoLine("save", value);
    infoLine("save, window",
             fmt("held %.1f ms by the save itself, then %.1f ms at most between turns while the "
                 "file was written",
                 f.saveHeld * 1e3, f.saveLongestTurn));
    if (f.savePeakKiB >= 0 && f.peakKiB >= 0) {
      const double ratio = static_cast<double>(f.savePeakKiB) / static_cast<double>(f.peakKiB);
      const std::string peaks =
          fmt("%.1f MiB during the save vs %.1f MiB at the flood's peak = %.2fx",
              f.savePeakKiB / 1024.0, f.peakKiB / 1024.0, ratio);
      if (store)
        barLine("save peak", peaks, "<= 1.10x", f.saved && ratio <= Bars::kSavePeak);
      else
        infoLine("save peak", peaks);
    }
  }
  infoLine("chunks", fmt("%llu read by the worker, %.0f bytes a chunk",
                         static_cast<unsigned long long>(f.chunks),
                         f.chunks ? static_cast<double>(f.bytes) / f.chunks : 0.0));
  const double program = f.cpuProcess - f.cpuDevice;
  infoLine("processor",
           fmt("%.3f s user+sys: window thread %.3f, worker %.3f, device thread %.3f; the program "
               "%.3f s per MiB",
               f.cpuProcess, f.cpuWindow, f.cpuWorker, f.cpuDevice, program / mib));
  const ThreadProfile& p = f.profile;
  infoLine("window thread",
           fmt("taking items %.3f s in %zu turns (longest %.1f ms); painting %.3f s in %zu; other "
               "%.3f s",
               p.taking, p.takes, p.longestTake * 1e3, p.painting, p.paints, p.other));
  infoLine("", fmt("event deliveries: p99 %.1f ms, max %.1f ms (%zu); at most %zu items waiting",
                   percentile(p.turns, 0.99),
                   p.turns.empty() ? 0.0 : *std::max_element(p.turns.begin(), p.turns.end()),
                   p.turns.size(), f.mostWaiting));
  infoLine("log check", fmt("%s: %s", f.verified ? "yes" : "NO", f.verifyNote.c_str()));
}

// The two states are judged differently: receiving with no data by the processor time of the
// process, paused by the worker's wake-ups, which must be none at all.
void printIdle(const IdleResult& r) {
  std::printf(
      "\nIdle, %s, %.1f s\n",
      r.receiving ? "receiving with no data (Priem on, device silent)" : "paused (Priem off)",
      r.wall);
  gSection = r.receiving ? "idle receiving" : "idle paused";
  if (!r.workerFound) infoLine("worker thread", "NOT FOUND: wake-ups unknown");
  const std::string wake = fmt("%.2f /s (%ld voluntary, %ld involuntary)", r.workerSwitches,
                               r.workerVoluntary, r.workerInvoluntary);
  if (r.receiving) {
    barLine("processor, process", fmt("%.3f %% of one core", r.cpuProcess), "< 0.5 %",
            r.cpuProcess < Bars::kIdleCpuPercent);
    infoLine("worker wake-ups", wake);
  } else {
    // The worker must have been found, because a missing thread would count zero wake-ups too.
    barLine("worker wake-ups", wake, "0", r.workerFound && r.workerSwitches == 0);
    infoLine("processor, process", fmt("%.3f %% of one core", r.cpuProcess));
  }
  infoLine("processor, worker", fmt("%.3f %% of one core", r.cpuWorker));
}

void printTrickle(const TrickleResult& r) {
  std::printf(
      "\nPaced line, %zu bytes a second in slices %d ms apart, HEX %s, recording %s, %.1f s\n",
      r.rate, r.sliceMs, r.hex ? "on" : "off", r.record ? "on" : "off", r.wall);
  gSection = std::string("paced line, HEX ") + (r.hex ? "on" : "off") + ", recording " +
             (r.record ? "on" : "off");
  barLine("wake-ups", fmt("%.1f /s, the program's threads summed", r.wakeUps), "<= 40 /s",
          r.wakeUps <= Bars::kTrickleWakeUps);
  barLine("processor", fmt("%.3f %% of one core, the device thread left out", r.cpuProgram),
          "<= 0.5 %", r.cpuProgram <= Bars::kTrickleCpuPercent);
  for (const TrickleThread& t : r.threads)
    infoLine("",
             fmt("%7.2f /s (%ld voluntary, %ld involuntary), %.3f %%: %s [%d]",
                 static_cast<double>(t.voluntary + t.involuntary) / r.wall, t.voluntary,
                 t.involuntary, 100.0 * t.cpu / r.wall, t.what.c_str(), static_cast<int>(t.tid)));
  {
    const double p50 = percentile(r.shownMs, 0.5), p99 = percentile(r.shownMs, 0.99);
    const double most =
        r.shownMs.empty() ? 0 : *std::max_element(r.shownMs.begin(), r.shownMs.end());
    barLine("shown after",
            fmt("median %.1f, p99 %.1f, max %.1f ms (%zu slices, %zu never shown)", p50, p99, most,
                r.slices, r.neverShown),
            fmt("p99 <= %.0f ms", Bars::kTrickleShownMs),
            r.neverShown == 0 && !r.shownMs.empty() && p99 <= Bars::kTrickleShownMs);
  }
  infoLine("paints of the log",
           fmt("%zu, %.1f /s%s", r.paints, static_cast<double>(r.paints) / r.wall,
               r.logFocused ? " (the log has the focus: its caret blinks)" : ""));
  barLine("log check", r.verifyNote, "every byte once", r.verified);
}

std::string jsonEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt("\\u%04x", c);
      continue;
    }
    out += c;
  }
  return out;
}

// One flood's figures as one line of JSON.
std::string floodJson(const FloodResult& f) {
  std::ostringstream out;
  out << "{\"log\": \"" << jsonEscape(f.log)
      << "\", \"network\": " << (f.network ? "true" : "false")
      << ", \"hex\": " << (f.hex ? "true" : "false") << ", \"bytes\": " << f.bytes
      << ", \"complete\": " << (f.complete ? "true" : "false")
      << ", \"end_to_end_s\": " << f.endToEnd << ", \"mb_per_s\": " << rate(f)
      << ", \"rss_before_kib\": " << f.rssBaseKiB << ", \"peak_kib\": " << f.peakKiB
      << ", \"rss_after_kib\": " << f.rssAfterKiB
      << ", \"peak_mb_per_mib\": " << mbPerMiB(f.peakKiB, f) << ", \"delay_p99_ms\": " << f.delayP99
      << ", \"delay_max_ms\": " << f.delayMax
      << ", \"cost_first_ms_per_mib\": " << meanCost(f.costPerMiB, true)
      << ", \"cost_last_ms_per_mib\": " << meanCost(f.costPerMiB, false)
      << ", \"scroll_to_top_ms\": " << f.scrollToTop << ", \"save_s\": " << f.saveSeconds
      << ", \"save_held_ms\": " << f.saveHeld * 1e3
      << ", \"save_longest_turn_ms\": " << f.saveLongestTurn
      << ", \"save_peak_kib\": " << f.savePeakKiB << ", \"file_bytes\": " << f.fileBytes
      << ", \"chunks\": " << f.chunks << ", \"cpu_window_s\": " << f.cpuWindow
      << ", \"cpu_worker_s\": " << f.cpuWorker
      << ", \"verified\": " << (f.verified ? "true" : "false") << "}";
  return out.str();
}

// What a flood run in a process of its own hands back.
struct FloodSummary {
  std::string log;
  bool network = false;
  bool hex = false;
  std::size_t bytes = 0;
  bool complete = false;
  double rate = 0;
  double peakMBPerMiB = 0;
  std::uint64_t chunks = 0;
  double cpuWindow = 0, cpuWorker = 0;
  int bars = 0;
  std::vector<std::string> failed;
  std::string json;
  // Set when the json line has been read. The other functions skip a summary without it.
  bool ran = false;
};

void writeSummary(const std::string& path, const FloodResult& f) {
  std::ofstream out(path);
  out << "log " << f.log << "\nnetwork " << f.network << "\nchunks " << f.chunks << "\ncpu-window "
      << f.cpuWindow << "\ncpu-worker " << f.cpuWorker << "\nhex " << f.hex << "\nbytes " << f.bytes
      << "\ncomplete " << f.complete << "\nrate " << rate(f) << "\npeak " << mbPerMiB(f.peakKiB, f)
      << "\nbars " << gBars << "\n";
  for (const std::string& failed : gFailed) out << "failed " << failed << "\n";
  out << "json " << floodJson(f) << "\n";
}

FloodSummary readSummary(const std::string& path) {
  FloodSummary s;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "log")
      s.log = value;
    else if (key == "hex")
      s.hex = value == "1";
    else if (key == "network")
      s.network = value == "1";
    else if (key == "chunks")
      s.chunks = std::stoull(value);
    else if (key == "cpu-window")
      s.cpuWindow = std::stod(value);
    else if (key == "cpu-worker")
      s.cpuWorker = std::stod(value);
    else if (key == "bytes")
      s.bytes = std::stoull(value);
    else if (key == "complete")
      s.complete = value == "1";
    else if (key == "rate")
      s.rate = std::stod(value);
    else if (key == "peak")
      s.peakMBPerMiB = std::stod(value);
    else if (key == "bars")
      s.bars = std::stoi(value);
    else if (key == "failed")
      s.failed.push_back(value);
    else if (key == "json")
      s.json = value, s.ran = true;
  }
  return s;
}

// Runs one flood in a fresh copy of this program, so that what one log left in the memory
// allocator never counts for the next.
FloodSummary runInChild(bool store, bool hex, bool network, std::size_t bytes,
                        const std::string& saveFolder, const std::string& resultPath) {
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program's own path");
  exe.resize(static_cast<std::size_t>(n));
  std::vector<std::string> args = {exe,
                                   "--single",
                                   store ? "store" : "plain",
                                   hex ? "hex" : "char",
                                   std::to_string(bytes),
                                   resultPath,
                                   "--save-folder",
                                   saveFolder};
  if (network) args.push_back("--through-ser2net");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::execv(exe.c_str(), argv.data());
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  FloodSummary s = readSummary(resultPath);
  if (!s.ran) std::printf("\n(the flood's process ended with status %d and no figures)\n", status);
  return s;
}

void printComparison(const std::vector<FloodSummary>& floods) {
  bool any = false;
  for (const FloodSummary& f : floods) {
    if (!f.ran || f.log != "log store") continue;
    for (const FloodSummary& before : floods) {
      if (!before.ran || before.log == f.log || before.network != f.network ||
          before.hex != f.hex || before.bytes != f.bytes)
        continue;
      if (!any) std::printf("\nThe log store against the log as it was kept before, in this run\n");
      any = true;
      gSection = fmt("HEX %s, %.0f MiB", f.hex ? "on" : "off", static_cast<double>(f.bytes) / kMiB);
      barLine(gSection + " MB/s",
              fmt("%.2f vs %.2f = %.2fx", f.rate, before.rate,
                  before.rate > 0 ? f.rate / before.rate : 0),
              ">= 1.00x", f.complete && f.rate >= before.rate);
      infoLine(gSection + " memory",
               fmt("%.2f vs %.2f MB per MiB at the peak", f.peakMBPerMiB, before.peakMBPerMiB));
    }
  }
}

// The log store's floods through ser2net against the same floods on the pseudo-terminal directly.
void printNetworkComparison(const std::vector<FloodSummary>& floods) {
  bool any = false;
  for (const FloodSummary& net : floods) {
    if (!net.ran || !net.network || net.log != "log store") continue;
    for (const FloodSummary& pty : floods) {
      if (!pty.ran || pty.network || pty.log != net.log || pty.hex != net.hex ||
          pty.bytes != net.bytes)
        continue;
      if (!any)
        std::printf(
            "\nThe log store through ser2net against on the pseudo-terminal, in this run\n");
      any = true;
      const double mib = static_cast<double>(net.bytes) / kMiB;
      gSection = fmt("HEX %s, %.0f MiB", net.hex ? "on" : "off", mib);
      const auto perChunk = [](const FloodSummary& f) {
        return f.chunks ? static_cast<double>(f.bytes) / static_cast<double>(f.chunks) : 0.0;
      };
      infoLine(gSection + " MB/s", fmt("%.2f through ser2net vs %.2f", net.rate, pty.rate));
      infoLine(gSection + " bytes a chunk",
               fmt("%.0f (%llu chunks) vs %.0f (%llu)", perChunk(net),
                   static_cast<unsigned long long>(net.chunks), perChunk(pty),
                   static_cast<unsigned long long>(pty.chunks)));
      infoLine(gSection + " processor",
               fmt("window thread %.3f vs %.3f, worker %.3f vs %.3f s per MiB", net.cpuWindow / mib,
                   pty.cpuWindow / mib, net.cpuWorker / mib, pty.cpuWorker / mib));
    }
  }
}

void writeJson(const std::string& path, const Machine& m, const std::vector<FloodSummary>& floods,
               const std::vector<IdleResult>& idles, const std::vector<TrickleResult>& trickles) {
  std::ofstream out(path);
  out << "{\n  \"machine\": {\"processors\": " << m.online << ", \"usable\": " << m.usable
      << ", \"cpu\": \"" << jsonEscape(m.cpuModel) << "\", \"kernel\": \"" << jsonEscape(m.kernel)
      << "\", \"load_start\": \"" << m.loadAtStart << "\", \"load_end\": \"" << m.loadAtEnd
      << "\", \"build\": \"" << PORTTOOL_BENCH_BUILD_TYPE << "\", \"qt\": \"" << qVersion()
      << "\"},\n  \"floods\": [";
  bool first = true;
  for (const FloodSummary& f : floods) {
    if (!f.ran) continue;
    out << (first ? "" : ",") << "\n    " << f.json;
    first = false;
  }
  out << "\n  ],\n  \"idle\": [";
  for (std::size_t i = 0; i < idles.size(); ++i) {
    const IdleResult& r = idles[i];
    out << (i ? "," : "") << "\n    {\"receiving\": " << (r.receiving ? "true" : "false")
        << ", \"seconds\": " << r.wall << ", \"cpu_process_percent\": " << r.cpuProcess
        << ", \"worker_wakeups_per_s\": " << r.workerSwitches << "}";
  }
  out << "\n  ],\n  \"paced\": [";
  for (std::size_t i = 0; i < trickles.size(); ++i) {
    const TrickleResult& r = trickles[i];
    out << (i ? "," : "") << "\n    {\"hex\": " << (r.hex ? "true" : "false")
        << ", \"recording\": " << (r.record ? "true" : "false") << ", \"bytes_per_s\": " << r.rate
        << ", \"slice_ms\": " << r.sliceMs << ", \"seconds\": " << r.wall
        << ", \"wakeups_per_s\": " << r.wakeUps << ", \"cpu_percent\": " << r.cpuProgram
        << ", \"shown_p99_ms\": " << percentile(r.shownMs, 0.99)
        << ", \"verified\": " << (r.verified ? "true" : "false") << "}";
  }
  out << "\n  ]\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    usage(stderr);
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The log's text comes from the code page; the built-in 1251 keeps runs comparable.
  qunsetenv("PORTTOOL_CODEPAGE");

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  BenchApplication app(qtArgc, qtArgv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const porttool::CodePage codePage;
  QTemporaryDir scratch;
  const std::string saveFolder =
      options->saveFolder.empty() ? scratch.path().toStdString() : options->saveFolder;

  if (options->single) {
    // One flood, in this process of its own: its section of the report and its figures.
    try {
      Device device(options->singleNetwork);
      std::unique_ptr<Target> target;
      if (options->singleStore)
        target = std::make_unique<StoreTarget>();
      else
        target = std::make_unique<PlainTextTarget>(codePage);
      const FloodResult f =
          runFlood(device, *target, options->singleHex, options->bytes, saveFolder);
      target.reset();
      printFlood(f);
      writeSummary(options->resultPath, f);
    } catch (const std::exception& e) {
      std::printf("\nthe flood could not run: %s\n", e.what());
      return 1;
    }
    return 0;
  }

  Machine machine = machineFacts();

  std::printf("Porttool receive benchmark\n==========================\n");
  std::printf("machine   %d processors online (%d usable by this process), %s\n", machine.online,
              machine.usable, machine.cpuModel.c_str());
  std::printf("          %s; load average %s at the start\n", machine.kernel.c_str(),
              machine.loadAtStart.c_str());
  std::printf("build     %s, g++ %s, Qt %s, platform %s\n", PORTTOOL_BENCH_BUILD_TYPE, __VERSION__,
              qVersion(), qgetenv("QT_QPA_PLATFORM").constData());
  std::printf(
      "flood     random bytes (mt19937, seed %u) written by a device thread in writes of up to "
      "%zu KiB\n          as fast as the pseudo-terminal takes them, COM3 at 9600 (a "
      "pseudo-terminal ignores the\n          speed), reception on; a %d ms precise timer on the "
      "window's thread; saves into %s\n",
      kSeed, kWriteChunk / 1024, kTickMs, saveFolder.c_str());

  struct Run {
    bool store;
    bool hex;
    std::size_t bytes;
    bool network = false;
  };
  std::vector<Run> runs;
  for (bool hex : {true, false}) {
    runs.push_back({true, hex, options->bytes});
    if (options->reference && !options->networkOnly) runs.push_back({false, hex, options->bytes});
    if (options->network) runs.push_back({true, hex, options->bytes, true});
  }
  if (options->bigBytes > 0 && !options->networkOnly)
    for (bool hex : {true, false}) runs.push_back({true, hex, options->bigBytes});

  std::vector<FloodSummary> floods;
  std::vector<IdleResult> idles;
  std::vector<TrickleResult> trickles;
  if (options->trickleOnly) runs.clear();
  try {
    const std::string resultPath = scratch.filePath("flood-result").toStdString();
    for (const Run& run : runs) {
      floods.push_back(
          runInChild(run.store, run.hex, run.network, run.bytes, saveFolder, resultPath));
      gBars += floods.back().bars;
      gFailed.insert(gFailed.end(), floods.back().failed.begin(), floods.back().failed.end());
    }
    printComparison(floods);
    printNetworkComparison(floods);
    for (bool receiving : {false, true}) {
      if (options->trickleOnly || options->networkOnly) break;
      idles.push_back(runIdle(receiving, options->idleSeconds));
      printIdle(idles.back());
    }
    for (bool hex : {true, false}) {
      if (options->trickleHex >= 0 && hex != (options->trickleHex == 1)) continue;
      for (bool record : {false, true}) {
        if (options->trickleSeconds <= 0 || options->networkOnly) break;
        trickles.push_back(runTrickle(record, hex, options->trickleSeconds, options->trickleRate,
                                      options->trickleSliceMs));
        printTrickle(trickles.back());
      }
    }
  } catch (const std::exception& e) {
    std::printf("\nthe benchmark could not run: %s\n", e.what());
    return 1;
  }

  machine.loadAtEnd = loadAverage();
  std::printf(
      "\nmethod    Both logs sit in a window of InBuf's size and font, fed by the real worker and "
      "feed:\n"
      "          the log store through the program's own window (TForm1), the log as it was kept "
      "before\n"
      "          (bench/plain_text_log: the text in a QPlainTextEdit, one edit per batch) through "
      "a window\n"
      "          of its own on the same port layer, worker and feed. End-to-end: from the "
      "device's first\n"
      "          write to the take that brings the log's item count to the bytes sent. Memory: "
      "VmRSS before\n"
      "          the flood, VmHWM (reset with clear_refs 5) for the peak, in MB (10^6 bytes) per "
      "MiB received.\n"
      "          Append cost: the window thread's time in the turns that take items, put in "
      "the MiB the\n"
      "          item count reached, the mean of the first and the last tenth. Timer delay: "
      "interval between\n"
      "          timeouts less %d ms. Scrolling: the scroll bar set to the top (then the "
      "end) and one\n"
      "          repaint. Save: the save as the Save button runs it once the name is confirmed:\n"
      "          the window's thread held by it, the longest gap of a 1 ms timer while the file "
      "is\n"
      "          written, the time until the file is complete, its peak against the flood's. Idle: "
      "the window's thread sleeps without an event loop; "
      "wake-ups are\n"
      "          the worker task's context switches in /proc/self/task/TID/status. Paced line: "
      "a device\n"
      "          thread writes each slice at its time while the window runs its event loop, "
      "which the\n"
      "          device thread ends a slice's time after its last write; wake-ups are\n"
      "          every thread's voluntary and involuntary switches but the device's, processor "
      "time is\n"
      "          the process's less the device's; shown after: from a slice's write to the first "
      "paint of\n"
      "          the log whose item count covers it.\n",
      kTickMs);
  std::printf(
      "load      average %s at the end (the machine is shared: a high load slows every "
      "figure)\n",
      machine.loadAtEnd.c_str());
  std::string failed;
  for (const std::string& f : gFailed) failed += (failed.empty() ? "" : "; ") + f;
  std::printf("bars      %d of %d passed%s%s\n", gBars - static_cast<int>(gFailed.size()), gBars,
              failed.empty() ? "" : "; missed: ", failed.c_str());
  if (!options->jsonPath.empty()) {
    writeJson(options->jsonPath, machine, floods, idles, trickles);
    std::printf("json      written to %s\n", options->jsonPath.c_str());
  }
  return 0;
}
