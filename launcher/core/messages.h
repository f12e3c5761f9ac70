#pragma once

#include <QLocale>
#include <QStringList>

namespace core {

// The reminder texts of the language, in the order of rotation; English for a language
// that has no texts of its own.
QStringList messagesForLanguage(QLocale::Language language);

} // namespace core
