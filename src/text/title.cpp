#include "text/title.h"
#include "base/paths.h"

#include <QString>
#include <QStringDecoder>

namespace porttool {

namespace {

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

std::string applicationTitle(std::string_view executablePath) {
  std::string_view name = executablePath;
  if (const auto slash = name.find_last_of(kFolderSeparators); slash != std::string_view::npos)
    name = name.substr(slash + 1);
  if (const auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty()) return {};

  // File names are UTF-8 as a rule, but Linux allows any bytes: a name that isn't valid UTF-8
  // is lowered in its ASCII letters only, so no byte of it is lost.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())));
  if (decoder.hasError()) {
    std::string title = asciiLower(name);
    if (title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
    return title;
  }

  // Executables here are named in lower case by custom, so the first letter is raised: the
  // installed porttool is titled "Porttool".
  const qsizetype firstLength = decoded.size() > 1 && decoded[0].isHighSurrogate() ? 2 : 1;
  const QString title = decoded.left(firstLength).toUpper() + decoded.mid(firstLength).toLower();
  return title.toStdString();
}

std::string errorBoxText(std::string_view message) {
  std::string text(message);
  // In UTF-8 a last byte from 0x80 up belongs to a character whose code is far above 46, so the
  // byte alone decides.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

}  // namespace porttool
