#pragma once

#include <windows.h>

#include <string>

namespace porttool {

// The temporary path beside the file `name` in `folder`, as base/temporary_name.h names it.
std::wstring temporaryPathIn(const std::wstring& folder, const std::wstring& name);

// Whether the open file goes when its last handle is closed: on while it is written, off once
// it is in place.
bool setDeleteOnClose(HANDLE file, bool on);

}  // namespace porttool
