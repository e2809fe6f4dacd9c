#pragma once

#include <QString>

#include <string>

namespace porttool {

// File paths as the program keeps them: the file system's own bytes on POSIX, UTF-8 with the
// system's separators on Windows (whose file names are UTF-16). One file per system.
std::string pathFromText(const QString& path);
QString pathToText(const std::string& path);

}  // namespace porttool
