// settings_bench: what loading a settings file with one huge slot costs the window, against
// what reading the same file costs. A slot that is selected also becomes the edit text of its
// box, so both cases are timed.
//
// Each case runs in a fresh window whose start-up found no port (so nothing but the load
// touches the controls), loads the file, shows the window and paints it once offscreen. It
// prints seconds and the growth of peak resident memory per case; the exit code is 0 whatever
// the figures are (1 only when the benchmark itself cannot run). No part of ctest.
#include "window/form.h"
#include "window/globals.h"

#include "support/memory.h"
#include "support/stats.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using porttool::bench::peakResidentKiB;
using porttool::bench::resetPeakResident;
using porttool::bench::seconds;

// A settings file whose character slot 0 holds `size` bytes, selected or not.
std::string settingsFile(std::size_t size, bool selected) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += "FALSE\r\n";
  for (int i = 0; i < 20; ++i) out += "\r\n";
  out += "0\r\n";
  out += std::string(size, 'A') + "\r\n";
  for (int i = 0; i < 29; ++i) out += "\r\n";
  out += selected ? "0\r\n" : "-1\r\n";
  return out;
}

// Reading the file's bytes and nothing else: the floor for any load.
double readOnly(const std::string& path) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<char> buffer(64 * 1024);
  std::string all;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    all.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return seconds(Clock::now() - start);
}

struct Result {
  double load = 0;   // LoadSettings
  double paint = 0;  // show and first paint
  long peakGrowthKiB = 0;
};

Result loadInWindow(const QTemporaryDir& folder) {
  StartupOptions options;
  options.arguments = {};  // no port: start-up stops before the settings step
  options.executablePath = folder.filePath("porttool").toStdString();
  // Start-up's error box ("Cannot open file COM") is answered at once.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  closer.start(1);
  TForm1 form(std::move(options));
  closer.stop();

  Result r;
  resetPeakResident();
  const long before = peakResidentKiB();
  auto start = Clock::now();
  form.LoadSettings();
  r.load = seconds(Clock::now() - start);
  start = Clock::now();
  form.show();
  form.grab();  // one full paint, as the first showing on a screen would do
  r.paint = seconds(Clock::now() - start);
  r.peakGrowthKiB = peakResidentKiB() - before;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 50'000'000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--bytes N]\n", argv[0]);
      return 1;
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);

  std::printf("settings_bench: one character slot of %zu bytes\n", size);
  for (const bool selected : {false, true}) {
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    const std::string path = folder.filePath("porttool.cfg").toStdString();
    std::ofstream(path, std::ios::binary) << settingsFile(size, selected);
    const double read = readOnly(path);
    const Result r = loadInWindow(folder);
    std::printf("  %-10s  read %.3f s  load %.3f s  show+paint %.3f s  peak +%ld MiB\n",
                selected ? "selected" : "unselected", read, r.load, r.paint,
                r.peakGrowthKiB / 1024);
    PortStream.reset();
  }
  return 0;
}
