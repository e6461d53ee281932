#pragma once

// The app's user-visible texts are written in English in the source (tr() and
// QCoreApplication::translate); translations are compiled .qm files named
// tallybird_<language>.qm, built from src/app/i18n/*.ts into the executable's resources.

#include <QLocale>
#include <QString>

class QCoreApplication;

namespace tallybird {

// Where the executable carries its compiled translations.
inline constexpr auto kTranslationsDirectory = ":/i18n";

// Installs the translation that best matches `locale` (its UI languages in order, e.g. de_AT,
// then de) from `directory`. Answers false, and leaves the English texts, when there is none.
bool installAppTranslator(QCoreApplication &app, const QLocale &locale = QLocale(),
                          const QString &directory = QString::fromLatin1(kTranslationsDirectory));

} // namespace tallybird
