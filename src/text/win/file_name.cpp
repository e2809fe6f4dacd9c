/*
 * Converts paths between Qt text and UTF-8 strings; only pathFromText changes separators, to
 * native ones.
 */
#include "text/file_name.h"

#include <QDir>

namespace porttool {

std::string pathFromText(const QString& path) {
  return QDir::toNativeSeparators(path).toStdString();
}

QString pathToText(const std::string& path) {
  return QString::fromStdString(path);
}

}  // namespace porttool
