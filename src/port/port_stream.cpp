// What every system's port shares.
#include "port/port_stream.h"

namespace porttool::port {

void ApplyModemLines(PortStream& port, bool dtr, bool rts) {
  port.sendModemCommand(dtr ? ModemCommand::SetDtr : ModemCommand::ClrDtr);
  port.sendModemCommand(rts ? ModemCommand::SetRts : ModemCommand::ClrRts);
}

}  // namespace porttool::port
