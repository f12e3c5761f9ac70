#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace core {

// The reminder texts of the language, in the order of rotation; English for a language
// that has no texts of its own.
QStringList messagesForLanguage(QLocale::Language language);

// What the cross of a reminder card says (its tooltip and its name to assistive technology), in
// the language; English for a language that has no text of its own.
QString closeTextForLanguage(QLocale::Language language);

// The label of a native notification's default action, which opens Vorneth; English for a
// language that has no text of its own.
QString openActionTextForLanguage(QLocale::Language language);

} // namespace core
