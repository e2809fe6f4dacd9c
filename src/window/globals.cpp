/*
 * Defines the shared globals, null at first; exit destroys InRs before PortStream.
 */
#include "window/globals.h"

#include "port/port_stream.h"
#include "reception/worker.h"

TForm1* Form1 = nullptr;
std::unique_ptr<porttool::port::PortStream> PortStream;
std::unique_ptr<porttool::reception::TInRs> InRs;
