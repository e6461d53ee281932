#pragma once

// The applications whose copies the history never records. The list lives in the app's
// preference store (QSettings, key "ignoredApplications", a string list), is read once at
// construction and written back on every change. A name matches an application when it equals,
// ignoring letter case, one of the names the platform knows it by (on X11 its WM_CLASS class
// or instance, its executable's name; on Windows the executable's name), a trailing ".exe"
// left out on either side. Emits changed() after every change of the list.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

namespace tallybird {

class IgnoredApplications : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaxNameLength = 256;

    // `preferences`: the store to use; by default the application's QSettings.
    explicit IgnoredApplications(std::shared_ptr<QSettings> preferences = {},
                                 QObject *parent = nullptr);
    ~IgnoredApplications() override;

    // The names as the user gave them, in the order they were added.
    const QStringList &applications() const { return m_names; }

    // Adds `name`, trimmed. Answers why it was not added, for the user (empty, too long,
    // control characters, listed already), or an empty text once it is listed.
    QString add(const QString &name);
    // Removes the listed name that matches `name`; false when none does.
    bool remove(const QString &name);
    bool contains(const QString &name) const;
    // Whether any of `names` (an application's names, ClipboardSource::names) is listed.
    bool matches(const QStringList &names) const;

    static QString settingsKey() { return QStringLiteral("ignoredApplications"); }

signals:
    void changed();

private:
    void store();

    std::shared_ptr<QSettings> m_preferences;
    QStringList m_names;
};

} // namespace tallybird
