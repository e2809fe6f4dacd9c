#pragma once

#include <sys/types.h>

#include <string>

namespace porttool::testing {

// Another program that has a device open the way a reader that takes no lock would (cat, a
// default pyserial): `sleep` run with the device as its standard input. It holds the device from
// the moment the constructor returns until it ends by itself after `seconds`, or is killed when
// this object goes.
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& path, const std::string& seconds = "600");
  ~OtherProgram();
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until it has ended by itself; true when it did.
  bool waitUntilEnded();

 private:
  pid_t pid_ = -1;
};

}  // namespace porttool::testing
