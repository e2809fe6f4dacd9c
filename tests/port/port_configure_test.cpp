/*
 * Checks, on a pseudo-terminal, what ConfigurePort leaves behind on a line that another program
 * may have set up differently. A test usually disturbs the line first, configures it, then reads
 * the result back through termios, through the kernel's own numeric rates and through bytes passed
 * in both directions. The last tests follow waiting input through the two places it can sit, the
 * system's buffer and the port's own, and expect both to be emptied.
 */
#include "line_speeds.h"
#include "port/port_stream.h"
#include "port_test_util.h"
#include "support/bytes.h"
#include "support/messed_up_line.h"
#include "support/pseudo_terminal.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace porttool::port {
namespace {

using testing::elapsedMs;
using testing::EnvGuard;
using testing::hexBytes;
using testing::PseudoTerminal;
using testing::readLineSpeeds;
using testing::waitForInput;

// The terminal gets its port name before the port is opened by that name. Members are destroyed in
// reverse order, so the port closes before its terminal goes, and the environment guard ends last.
class PortConfigure : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_.mapAs("COM2");
    port_ = PortStream::open("COM2");
  }

  termios attrs() const {
    termios t{};
    // EXPECT, because ASSERT can't be used in a function that returns a value; on failure the
    // caller gets the zeroed struct.
    EXPECT_EQ(tcgetattr(port_->handle(), &t), 0);
    return t;
  }

  // Leaves the line the way a terminal program might, and makes sure it took.
  void messUpTheLine() {
    ASSERT_TRUE(testing::messUpTheLine(port_->handle()));
    const auto kernel = readLineSpeeds(port_->handle());
    ASSERT_TRUE(kernel);
    // Input and output rates differ, so a later check can tell which of the two was changed or
    // reported.
    ASSERT_EQ(kernel->input, 300u);
    ASSERT_EQ(kernel->output, 1200u);
  }

  EnvGuard env_{{"PORTTOOL_PORTS"}};
  PseudoTerminal pty_;
  std::unique_ptr<PortStream> port_;
};

TEST_F(PortConfigure, LeavesARawEightNOneLineWithoutFlowControl) {
  messUpTheLine();
  ConfigurePort(*port_, 9600);
  const termios t = attrs();

  EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                         ICRNL | IXON | IXOFF | IXANY | IMAXBEL),
            0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  // The speed code and the plain number are read by separate calls, so both views of the rate have
  // to agree.
  const auto kernel = readLineSpeeds(port_->handle());
  ASSERT_TRUE(kernel);
  EXPECT_EQ(kernel->output, 9600u);
  EXPECT_EQ(kernel->input, 9600u);

  const Timeouts& to = port_->timeouts();
  EXPECT_EQ(to.readInterval, 25);
  EXPECT_EQ(to.readMultiplier, 25);
  EXPECT_EQ(to.readConstant, 30);
  EXPECT_EQ(to.writeMultiplier, 25);
  EXPECT_EQ(to.writeConstant, 30);
}

TEST_F(PortConfigure, EveryByteValuePassesUnchanged) {
  messUpTheLine();
  ConfigurePort(*port_, 115200);
  std::string all;
  // The counter is an int because an 8-bit one could never reach 256 and end the loop. The range
  // takes in the bytes a line that isn't raw would alter: 0x11 and 0x13 are flow control, 0x0d may
  // become 0x0a, and values from 0x80 lose their top bit under ISTRIP.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += "\r\n\r\x11\x13\xff\x00\xff";

  pty_.write(all);
  port_->setTimeouts({200, 0, 3000, 25, 30});
  std::string got(all.size(), '\0');
  EXPECT_EQ(port_->Read(got.data(), got.size()), all.size());
  EXPECT_EQ(hexBytes(got), hexBytes(all));

  // The other direction: with output processing on, a 0x0a could reach the terminal as 0x0d 0x0a.
  EXPECT_EQ(port_->Write(all.data(), all.size()), all.size());
  EXPECT_EQ(hexBytes(pty_.read(all.size())), hexBytes(all));
}

TEST_F(PortConfigure, StandardSpeeds) {
  const struct {
    std::int32_t speed;
    speed_t code;
  } cases[] = {
      {50, B50},         {300, B300},       {9600, B9600},       {19200, B19200},
      {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},
      {460800, B460800}, {921600, B921600}, {3000000, B3000000}, {4000000, B4000000},
  };
  for (const auto& c : cases) {
    ConfigurePort(*port_, c.speed);
    const termios t = attrs();
    EXPECT_EQ(cfgetospeed(&t), c.code) << c.speed;
    EXPECT_EQ(cfgetispeed(&t), c.code) << c.speed;
    const auto kernel = readLineSpeeds(port_->handle());
    ASSERT_TRUE(kernel);
    // A standard rate has to be stored under its own code, not as BOTHER with a matching number.
    EXPECT_FALSE(kernel->other) << c.speed;
    EXPECT_EQ(kernel->output, static_cast<std::uint32_t>(c.speed));
    EXPECT_EQ(kernel->input, static_cast<std::uint32_t>(c.speed));
    EXPECT_EQ(port_->lineSpeed(), static_cast<std::uint32_t>(c.speed));
  }
}

TEST_F(PortConfigure, ZeroSpeedIsRefusedAndTheLineKeepsItsRate) {
  // B0 would hang the line up; a zero rate is refused like any rate the driver can't take, and
  // the rest of the configuration still happens.
  ConfigurePort(*port_, 19200);
  // Moves the output rate from 19200 to 1200, so the checks below show that the line's present
  // rate is kept, not the one configured last.
  messUpTheLine();
  ConfigurePort(*port_, 0);
  const termios t = attrs();
  EXPECT_EQ(cfgetospeed(&t), B1200);
  EXPECT_EQ(port_->lineSpeed(), 1200u);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(PortConfigure, OtherSpeedsGoThroughTermios2) {
  messUpTheLine();
  // A pseudo-terminal keeps whatever rate it is given, so the value reads back exactly.
  const std::int32_t speeds[] = {12345, 31250, 250000, 1, 2147483647, -1};
  // Negative speeds are taken as their unsigned 32-bit value: -1 is expected back as 4294967295.
  for (std::int32_t speed : speeds) {
    ConfigurePort(*port_, speed);
    const auto kernel = readLineSpeeds(port_->handle());
    ASSERT_TRUE(kernel);
    EXPECT_TRUE(kernel->other) << speed;
    EXPECT_EQ(kernel->output, static_cast<std::uint32_t>(speed)) << speed;
    EXPECT_EQ(kernel->input, static_cast<std::uint32_t>(speed)) << speed;
    // The rest of the line is set all the same.
    const termios t = attrs();
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_lflag & ICANON, 0u);
  }
  // Relies on -1 being the last entry in the list.
  EXPECT_EQ(readLineSpeeds(port_->handle())->output, 4294967295u);

  // And back to a standard rate: no BOTHER left behind.
  ConfigurePort(*port_, 9600);
  const auto kernel = readLineSpeeds(port_->handle());
  ASSERT_TRUE(kernel);
  EXPECT_FALSE(kernel->other);
  EXPECT_EQ(kernel->output, 9600u);
  EXPECT_EQ(kernel->input, 9600u);
  const termios t = attrs();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

TEST_F(PortConfigure, DiscardsWhatWaitedInTheSystemsBuffer) {
  pty_.write("before");
  // Without this wait the bytes could arrive after the discard and be read as new input.
  ASSERT_TRUE(waitForInput(port_->handle(), 6));
  ConfigurePort(*port_, 9600);
  char b[16];
  EXPECT_EQ(port_->Read(b, 1), 0u);
  pty_.write("Z");
  ASSERT_EQ(port_->Read(b, 1), 1u);
  EXPECT_EQ(b[0], 'Z');
}

TEST_F(PortConfigure, DiscardsWhatWaitedInTheOwnBuffer) {
  ConfigurePort(*port_, 9600);
  pty_.write("abcdef");
  ASSERT_TRUE(waitForInput(port_->handle(), 6));
  char b[16];
  // Asking for one byte takes all six out of the system; "bcdef" stays with the port.
  ASSERT_EQ(port_->Read(b, 1), 1u);
  EXPECT_EQ(b[0], 'a');
  // The rest now waits in the port's own buffer, none in the system's.
  ASSERT_TRUE(waitForInput(port_->handle(), 0));
  // Starts at -1 so that a failed ioctl can't pass for an empty buffer.
  int inSystem = -1;
  ioctl(port_->handle(), FIONREAD, &inSystem);
  EXPECT_EQ(inSystem, 0);

  // Flushing the descriptor alone wouldn't reach these five bytes.
  ConfigurePort(*port_, 9600);
  EXPECT_EQ(port_->Read(b, 1), 0u);
  pty_.write("Z");
  ASSERT_EQ(port_->Read(b, 1), 1u);
  EXPECT_EQ(b[0], 'Z');
}

TEST_F(PortConfigure, PurgeAloneEmptiesBothBuffers) {
  ConfigurePort(*port_, 9600);
  pty_.write("abc");
  ASSERT_TRUE(waitForInput(port_->handle(), 3));
  char b[16];
  ASSERT_EQ(port_->Read(b, 1), 1u);
  pty_.write("def");
  // Three, not five: "bc" has already moved to the port's buffer, so only "def" counts here and
  // each buffer holds something to purge.
  ASSERT_TRUE(waitForInput(port_->handle(), 3));
  port_->purge();
  // Asks for more than the five bytes left over, so one surviving in either buffer would show.
  EXPECT_EQ(port_->Read(b, 16), 0u);
}

}  // namespace
}  // namespace porttool::port
