// Arbitrary bytes from a server, whole and in pieces whose sizes come from the input: the same
// data and answers either way, the answers well formed, and the device's bytes through encode
// and back unchanged.
#include "port/telnet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace porttool::port::telnet;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

struct Outcome {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> answered;
  bool operator==(const Outcome&) const = default;
};

Outcome run(const std::uint8_t* in, std::size_t size, std::size_t piece) {
  Session s(true);
  s.start();
  s.takePending();
  s.command(Command::SetBaudRate, 115200);
  s.takePending();
  Outcome o;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    s.receive(in + at, n, o.data);
    const std::vector<std::uint8_t> a = s.takePending();
    o.answered.insert(o.answered.end(), a.begin(), a.end());
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  const Outcome whole = run(data + 1, size - 1, size);
  if (!(run(data + 1, size - 1, piece) == whole)) fail("pieces differ from the whole");
  // Every answer is IAC, a verb and an option.
  if (whole.answered.size() % 3 != 0) fail("answer length");
  for (std::size_t i = 0; i < whole.answered.size(); i += 3)
    if (whole.answered[i] != kIac || whole.answered[i + 1] < kWill) fail("answer form");
  if (whole.data.size() > size) fail("more data than input");

  std::vector<std::uint8_t> wire;
  Session::encode(data, size, wire);
  Session back(false);
  std::vector<std::uint8_t> decoded;
  back.receive(wire.data(), wire.size(), decoded);
  if (decoded != std::vector<std::uint8_t>(data, data + size)) fail("encode and back");
  return 0;
}
