#pragma once

#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <new>

namespace porttool::testing {

// What another program on the clipboard offers when its text cannot be had: it says it has
// text, and there is no memory for it when it is asked for.
class UnobtainableText final : public QMimeData {
 public:
  QStringList formats() const override { return {QStringLiteral("text/plain")}; }
  bool hasFormat(const QString& type) const override {
    return type == QStringLiteral("text/plain");
  }

 protected:
  QVariant retrieveData(const QString&, QMetaType) const override { throw std::bad_alloc(); }
};

}  // namespace porttool::testing
