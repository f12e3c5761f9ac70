#pragma once

#include <QImage>
#include <QString>

namespace testsupport {

// What KWin shows on its outputs, asked of its screenshot service on the session's bus (a KWin
// started with its permission checks for screenshots off, as a test session's is). A null image when
// it cannot be had; why, in the text, when one is given.
QImage kwinScreenshot(const QString& busAddress, QString* why = nullptr);

} // namespace testsupport
