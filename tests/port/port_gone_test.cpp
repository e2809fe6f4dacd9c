// A device that goes and comes back: told from "nothing waiting", the descriptor let go, the
// device opened again as at start-up when it is back.
#include "line_speeds.h"
#include "port/port_stream.h"
#include "port_test_util.h"
#include "support/modem_recorder.h"
#include "support/other_program.h"
#include "support/pseudo_terminal.h"
#include "support/sanitizers.h"
#include "support/wake_ups.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace porttool::port {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::OtherProgram;
using testing::otherThreadsSwitches;
using testing::PseudoTerminal;
using testing::readLineSpeeds;
using testing::waitForInput;

// The port on a pseudo-terminal, configured as start-up leaves it, with the modem commands
// recorded.
class PortGone : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_.mapAs("COM1");
    port_ = PortStream::open("COM1", modem_.calls());
    ConfigurePort(*port_, 31250);
  }

  std::vector<ModemCommand> takeModem() { return modem_.take(); }

  // The device is pulled: wait, as the reading thread does, until the port has let it go.
  void unplug() {
    pty_.closeMaster();
    ASSERT_EQ(port_->wait(true), PortEvent::Gone);
    ASSERT_FALSE(port_->present());
    ASSERT_EQ(port_->handle(), -1);
  }

  // The reading thread's wait, on a thread of its own.
  std::future<PortEvent> waitAside(bool forInput = true) {
    return std::async(std::launch::async, [this, forInput] { return port_->wait(forInput); });
  }

  // The standard time-outs, shortened for a test that reads what it knows is there.
  std::string readAll(std::size_t count) {
    std::string got(count, '\0');
    std::size_t n = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (n < count && std::chrono::steady_clock::now() < end)
      n += port_->Read(got.data() + n, count - n);
    got.resize(n);
    return got;
  }

  EnvGuard env_{{"PORTTOOL_PORTS"}};
  PseudoTerminal pty_;
  testing::ModemRecorder modem_;
  std::unique_ptr<PortStream> port_;
};

TEST_F(PortGone, WaitTellsInputWakeUpAndGoneApart) {
  pty_.write("a");
  EXPECT_EQ(port_->wait(true), PortEvent::Input);
  char b = 0;
  ASSERT_EQ(port_->Read(&b, 1), 1u);

  // Nothing comes: only a wake-up ends the wait, however long it lasts.
  auto woken = waitAside();
  EXPECT_EQ(woken.wait_for(200ms), std::future_status::timeout);
  port_->wake();
  EXPECT_EQ(woken.get(), PortEvent::Woken);

  // Not waiting for input, bytes that arrive end nothing.
  auto paused = waitAside(false);
  pty_.write("b");
  EXPECT_EQ(paused.wait_for(200ms), std::future_status::timeout);
  port_->wake();
  EXPECT_EQ(paused.get(), PortEvent::Woken);
  EXPECT_EQ(port_->wait(true), PortEvent::Input);
  ASSERT_EQ(port_->Read(&b, 1), 1u);
  EXPECT_EQ(b, 'b');

  // A wake-up given before the wait is not lost.
  port_->wake();
  EXPECT_EQ(port_->wait(true), PortEvent::Woken);
  EXPECT_TRUE(port_->present());
}

TEST_F(PortGone, NothingWaitingIsNotGone) {
  char b = 0;
  EXPECT_EQ(port_->Read(&b, 1), 0u);
  EXPECT_TRUE(port_->present());
  EXPECT_GE(port_->handle(), 0);
}

TEST_F(PortGone, AHangUpIsSeenWhereverTheProgramStands) {
  const struct {
    const char* where;
    std::function<void(PortStream&)> meet;  // what runs into the hang-up first
  } cases[] = {
      {"waiting for input", [](PortStream& p) { EXPECT_EQ(p.wait(true), PortEvent::Gone); }},
      {"paused", [](PortStream& p) { EXPECT_EQ(p.wait(false), PortEvent::Gone); }},
      {"reading",
       [](PortStream& p) {
         char b;
         EXPECT_EQ(p.Read(&b, 1), 0u);
         EXPECT_FALSE(p.present());
         EXPECT_EQ(p.wait(false), PortEvent::Gone);
       }},
      {"writing",
       [](PortStream& p) {
         EXPECT_EQ(p.Write("abc", 3), 0u);
         EXPECT_FALSE(p.present());
         EXPECT_EQ(p.wait(false), PortEvent::Gone);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto device = std::make_unique<PseudoTerminal>();
    device->mapAs("COM2");
    auto port = PortStream::open("COM2");
    ConfigurePort(*port, 9600);
    device->closeMaster();
    c.meet(*port);
    EXPECT_FALSE(port->present());
    // The descriptor is closed, and with it the lock and the exclusive mode.
    EXPECT_EQ(port->handle(), -1);
  }
}

TEST_F(PortGone, WhatWasReadBeforeTheDeviceWentIsStillServed) {
  pty_.write("abcdef");
  ASSERT_TRUE(waitForInput(port_->handle(), 6));
  char b = 0;
  ASSERT_EQ(port_->Read(&b, 1), 1u);  // the rest now waits in the port's own buffer
  pty_.closeMaster();
  EXPECT_EQ(port_->wait(true), PortEvent::Input);
  EXPECT_EQ(readAll(5), "bcdef");
  EXPECT_EQ(port_->wait(true), PortEvent::Gone);
}

TEST_F(PortGone, AWriteWhileGoneWritesNothingAndReturnsAtOnce) {
  unplug();
  // With the port's time-outs a blocked write of this size would take 25 s.
  const std::string big(1000, 'w');
  EXPECT_EQ(port_->Write(big.data(), big.size()), 0u);
  ApplyModemLines(*port_, true, true);  // kept for the device's return, sent nowhere
  EXPECT_TRUE(takeModem().empty());
}

TEST_F(PortGone, ComesBackAsAtStartUpWithoutThePurge) {
  ApplyModemLines(*port_, true, false);
  takeModem();
  unplug();
  ApplyModemLines(*port_, true, true);  // switched while the device was away
  PseudoTerminal next;
  // What a board says first, while nothing has the port open yet.
  next.write("boot\r\n");
  auto back = waitAside();
  next.linkInto(pty_.portsFolder(), "COM1");
  ASSERT_EQ(back.get(), PortEvent::Back);
  EXPECT_TRUE(port_->present());

  // The new terminal, held exclusively, with the start-up's line settings.
  struct stat mine {
  }, theirs{};
  ASSERT_EQ(fstat(port_->handle(), &mine), 0);
  ASSERT_EQ(stat(next.slavePath().c_str(), &theirs), 0);
  EXPECT_EQ(mine.st_rdev, theirs.st_rdev);
  int exclusive = 0;
  ASSERT_EQ(ioctl(port_->handle(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  termios t{};
  ASSERT_EQ(tcgetattr(port_->handle(), &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  const auto speeds = readLineSpeeds(port_->handle());
  ASSERT_TRUE(speeds);
  EXPECT_EQ(speeds->output, 31250u);
  EXPECT_EQ(speeds->input, 31250u);
  EXPECT_EQ(port_->timeouts().readConstant, 30);

  // Both lines as last given, DTR first; nothing was purged.
  EXPECT_EQ(takeModem(), (std::vector{ModemCommand::SetDtr, ModemCommand::SetRts}));
  EXPECT_EQ(readAll(6), "boot\r\n");
  ASSERT_EQ(port_->Write("ok", 2), 2u);
  EXPECT_EQ(next.read(2), "ok");
}

TEST_F(PortGone, ANodeThatReappearsAtTheSamePathComesBack) {
  // The link stays and leads nowhere, then a device appears where it leads.
  const std::string node = pty_.portsFolder() + "/ttyVIRT0";
  std::filesystem::create_symlink(node, pty_.portsFolder() + "/COM3");
  PseudoTerminal first;
  first.linkInto(pty_.portsFolder(), "ttyVIRT0");
  auto port = PortStream::open("COM3");
  ConfigurePort(*port, 9600);
  first.closeMaster();  // takes its link ttyVIRT0 with it
  ASSERT_EQ(port->wait(true), PortEvent::Gone);
  PseudoTerminal second;
  auto back = std::async(std::launch::async, [&] { return port->wait(true); });
  second.linkInto(pty_.portsFolder(), "ttyVIRT0");
  EXPECT_EQ(back.get(), PortEvent::Back);
}

TEST_F(PortGone, BackButHeldByAnotherIsWaitedForUntilItLetsGo) {
  unplug();
  PseudoTerminal next;
  const int other = open(next.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  auto back = waitAside();
  next.linkInto(pty_.portsFolder(), "COM1");
  // Another copy of the program has it: keep waiting (more than one look goes by).
  EXPECT_EQ(back.wait_for(2500ms), std::future_status::timeout);
  EXPECT_FALSE(port_->present());
  flock(other, LOCK_UN);
  close(other);
  EXPECT_EQ(back.get(), PortEvent::Back);

  // The same for a program that reads without locking.
  auto third = std::make_unique<PseudoTerminal>();
  next.closeMaster();
  ASSERT_EQ(port_->wait(true), PortEvent::Gone);
  {
    auto reader = std::make_unique<OtherProgram>(third->slavePath(), "2");
    auto again = waitAside();
    third->linkInto(pty_.portsFolder(), "COM1");
    EXPECT_EQ(again.wait_for(1500ms), std::future_status::timeout);
    EXPECT_TRUE(reader->waitUntilEnded());
    EXPECT_EQ(again.get(), PortEvent::Back);
  }
}

TEST_F(PortGone, ChangesThatDoNotBringTheDeviceBackCostALookEach) {
  // Every change where the device would appear makes the waiter look again, once; none may
  // leave it looking again and again.
  unplug();
  auto waiting = waitAside();
  const std::string folder = pty_.portsFolder();
  for (int i = 0; i < 5; ++i) {
    const std::string other = folder + "/COM" + std::to_string(10 + i);
    std::ofstream(other) << "x";                                              // created
    std::filesystem::permissions(other, std::filesystem::perms::owner_read);  // attributes
    std::filesystem::remove(other);                                           // the link count
  }
  std::filesystem::create_directory(folder + "/sub");
  std::filesystem::remove(folder + "/sub");
  std::this_thread::sleep_for(200ms);
  const long before = otherThreadsSwitches();
  std::this_thread::sleep_for(2s);
  const double perSecond = (otherThreadsSwitches() - before) / 2.0;
  // The thread sanitizer's own thread wakes ten times a second.
  EXPECT_LT(perSecond, testing::kThreadSanitizer ? 15 : 5) << perSecond << " wake-ups a second";
  port_->wake();
  EXPECT_EQ(waiting.get(), PortEvent::Woken);
}

// Pseudo-terminals that other programs open and close (terminals, ssh sessions, containers) are
// made and removed in /dev/pts, where this device's node was: none of them is this device, and
// none may wake the waiter.
TEST_F(PortGone, OtherProgramsPseudoTerminalsWakeNobody) {
  unplug();
  auto waiting = waitAside();
  std::this_thread::sleep_for(200ms);
  const long before = otherThreadsSwitches();
  const auto start = std::chrono::steady_clock::now();
  // A hundred a second, for three seconds, made on this thread so that only the waiter counts.
  for (int i = 0; i < 300; ++i) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    ::close(master);
    std::this_thread::sleep_until(start + (i + 1) * 10ms);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perSecond = (otherThreadsSwitches() - before) / seconds;
  // The waiter's own look once a second; the thread sanitizer's thread wakes ten times a second.
  EXPECT_LE(perSecond, testing::kThreadSanitizer ? 15 : 2) << perSecond << " wake-ups a second";
  port_->wake();
  EXPECT_EQ(waiting.get(), PortEvent::Woken);
}

TEST_F(PortGone, AWakeUpEndsTheWaitForTheDevice) {
  unplug();
  auto waiting = waitAside();
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  port_->wake();
  EXPECT_EQ(waiting.get(), PortEvent::Woken);
  EXPECT_FALSE(port_->present());
}

TEST_F(PortGone, TheSwapIsSafeAgainstWritesAndModemCommandsAtTheSameMoment) {
  // Writes and modem commands keep coming from two other threads while the device goes and comes
  // back again and again. None may land on a descriptor that was closed and handed out again: a
  // fresh pipe catches anything written into a reused number.
  constexpr int kCycles = 20;
  modem_.record(false);  // the real call, which a pseudo-terminal refuses
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> strayBytes{0};
  const std::string chunk = "0123456789";

  std::thread reader([&] {
    char b[256];
    while (!stop) {
      if (port_->wait(true) == PortEvent::Input) port_->Read(b, sizeof b);
    }
  });
  std::thread writer([&] {
    while (!stop) port_->Write(chunk.data(), chunk.size());
  });
  std::thread modem([&] {
    for (bool on = false; !stop; on = !on) ApplyModemLines(*port_, on, !on);
  });
  std::thread decoys([&] {
    while (!stop) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) continue;
      std::this_thread::sleep_for(50us);
      char b[64];
      const ssize_t n = read(fds[0], b, sizeof b);
      if (n > 0) strayBytes += static_cast<std::size_t>(n);
      close(fds[0]);
      close(fds[1]);
    }
  });

  std::vector<std::unique_ptr<PseudoTerminal>> devices;
  std::vector<std::string> heard;
  PseudoTerminal* current = &pty_;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    heard.push_back(current->read(200, 2s));
    current->closeMaster();
    devices.push_back(std::make_unique<PseudoTerminal>());
    current = devices.back().get();
    current->linkInto(pty_.portsFolder(), "COM1");
  }
  heard.push_back(current->read(200, 5s));
  stop = true;
  port_->wake();
  reader.join();
  // A write waiting for room gives up within its time-out.
  current->readUntilQuiet(50ms);
  writer.join();
  modem.join();
  decoys.join();

  EXPECT_EQ(strayBytes, 0u);
  // Every device heard whole writes from their first byte: none began on the one before.
  for (std::size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(heard[i].size(), 10u);
    for (std::size_t at = 0; at < heard[i].size(); ++at)
      ASSERT_EQ(heard[i][at], chunk[at % chunk.size()]) << "at " << at;
  }
}

}  // namespace
}  // namespace porttool::port
