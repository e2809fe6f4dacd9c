#pragma once

#include "settings/settings_reader.h"

#include <optional>
#include <string>

namespace porttool::settings {

// The settings file opened for reading, as a LineReader's source; one file per system. Nothing
// for a missing file, one that can't be opened (no right to read it; on Windows also one that
// another program holds open for writing, as the file's sharing says) and anything but a regular
// file (a folder, a pipe, a device). A failed read looks like the end of the file from there on.
// The file is closed when the last copy of the source goes.
std::optional<LineReader::Source> openFileSource(const std::string& path);

}  // namespace porttool::settings
