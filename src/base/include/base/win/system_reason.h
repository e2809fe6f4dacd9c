#pragma once

#include <string>

namespace porttool {

// The system's words for a Windows error code (GetLastError, WSAGetLastError), in UTF-8 as the
// program's texts are, in the user's language, without the line end and full stop they come
// with; "error N" when the system has none. (The code is a DWORD; this header leaves
// <windows.h> to its includer, which may need <winsock2.h> first.)
std::string systemReason(unsigned long code);

}  // namespace porttool
