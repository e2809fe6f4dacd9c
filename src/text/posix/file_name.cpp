/*
 * Converts paths through QFile's matching encode and decode calls, so both directions share one
 * encoding.
 */
#include "text/file_name.h"

#include <QFile>

namespace porttool {

std::string pathFromText(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString pathToText(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace porttool
