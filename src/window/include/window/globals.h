#pragma once

#include <memory>

namespace porttool::port {
class PortStream;
}
namespace porttool::reception {
class TInRs;
}
class TForm1;

// The program's three single objects. Form1 is set as soon as the window is constructed, so
// start-up, which runs inside the construction, reaches the window through it too. The port and
// the worker exist only when start-up got that far.
extern TForm1* Form1;
extern std::unique_ptr<porttool::port::PortStream> PortStream;
extern std::unique_ptr<porttool::reception::TInRs> InRs;
