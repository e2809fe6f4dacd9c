#pragma once

#include <cstdint>

namespace porttool::port::detail {

// Raw mode, 8 data bits, no parity, one stop bit, no flow control, every byte passed through
// unchanged, at `rate` bits per second (a standard rate by its code, any other as BOTHER; 0
// leaves the line's rate as it is), all in one TCSETS2 call. A line whose settings can't be read
// starts from a zeroed record. No result is examined, as ConfigurePort examines none.
void setRawLine(int fd, std::uint32_t rate);

// The output rate the line is at, as the driver reports it; 0 when its settings can't be read.
std::uint32_t lineRate(int fd);

}  // namespace porttool::port::detail
