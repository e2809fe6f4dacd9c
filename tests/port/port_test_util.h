#pragma once

#include "support/files.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/ioctl.h>

#include <chrono>
#include <string>
#include <thread>

namespace porttool::testing {

// A fresh, empty ports folder in $PORTTOOL_PORTS for the life of the test.
class PortsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("PORTTOOL_PORTS", folder_.c_str(), 1); }

  EnvGuard portsEnv_{{"PORTTOOL_PORTS"}};
  TempFolder temp_;
  std::string folder_ = temp_.path().string();
};

// Waits (up to 5 s) until the terminal behind `fd` holds `count` input bytes: what the master
// writes reaches the slave asynchronously.
inline bool waitForInput(int fd, int count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) == 0 && n >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace porttool::testing
