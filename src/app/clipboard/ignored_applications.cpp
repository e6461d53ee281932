#include "ignored_applications.h"

#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcIgnored, "tallybird.ignored")

namespace tallybird {

namespace {

// The form two names are compared in.
QString keyOf(const QString &name)
{
    QString key = name.trimmed().toCaseFolded();
    if (key.endsWith(QLatin1String(".exe")) && key.size() > 4)
        key.chop(4);
    return key;
}

bool hasControlCharacters(const QString &name)
{
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}

} // namespace

IgnoredApplications::IgnoredApplications(std::shared_ptr<QSettings> preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences ? std::move(preferences) : std::make_shared<QSettings>())
{
    // What the store holds, without what could never match: names that are blank, too long
    // or not text, and repeats. The store itself is left as it is until the list changes.
    const QVariant stored = m_preferences->value(settingsKey());
    const QStringList names = stored.toStringList();
    if (stored.isValid() && names.isEmpty() && !stored.toString().isEmpty())
        qCWarning(lcIgnored) << "The stored list of ignored applications is not a list of names";
    for (const QString &raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty() || name.size() > kMaxNameLength || hasControlCharacters(name) ||
            contains(name))
            continue;
        m_names.append(name);
    }
}

IgnoredApplications::~IgnoredApplications() = default;

bool IgnoredApplications::contains(const QString &name) const
{
    const QString key = keyOf(name);
    for (const QString &listed : m_names)
        if (keyOf(listed) == key)
            return true;
    return false;
}

bool IgnoredApplications::matches(const QStringList &names) const
{
    for (const QString &name : names)
        if (!name.trimmed().isEmpty() && contains(name))
            return true;
    return false;
}

QString IgnoredApplications::add(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return tr("Type the name of an application first.");
    if (trimmed.size() > kMaxNameLength)
        return tr("That name is too long: an application's name has at most %1 characters.")
            .arg(kMaxNameLength);
    if (hasControlCharacters(trimmed))
        return tr("An application's name is one line of text without control characters.");
    if (contains(trimmed))
        return tr("\"%1\" is on the list already.").arg(trimmed);
    m_names.append(trimmed);
    store();
    emit changed();
    return {};
}

bool IgnoredApplications::remove(const QString &name)
{
    const QString key = keyOf(name);
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        if (keyOf(m_names[i]) != key)
            continue;
        m_names.removeAt(i);
        store();
        emit changed();
        return true;
    }
    return false;
}

void IgnoredApplications::store()
{
    m_preferences->setValue(settingsKey(), m_names);
    m_preferences->sync();
    if (m_preferences->status() != QSettings::NoError)
        qCWarning(lcIgnored) << "Could not store the list of ignored applications; it applies "
                                "until Tallybird quits";
}

} // namespace tallybird
