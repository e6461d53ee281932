/*
 * Loads the best matching translation into a translator owned by the application and installs it;
 * when loading fails, the translator is deleted and nothing is installed.
 */
#include "app_translations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace tallybird {

bool installAppTranslator(QCoreApplication &app, const QLocale &locale, const QString &directory)
{
    auto *translator = new QTranslator(&app);
    if (!translator->load(locale, QStringLiteral("tallybird"), QStringLiteral("_"), directory)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace tallybird
