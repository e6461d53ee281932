/*
 * Keeps the registration as a desktop entry file: enable writes it, disable deletes it, and
 * isEnabled parses it and compares its program with this executable. The path passes through two
 * layers of escaping in execValue, which programOfExec undoes in the opposite order, so the two
 * must change together.
 */
#include "launch_at_login.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace tallybird {

namespace {

// Desktop entry string values escape \s, \n, \t, \r and \\.
QString unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        // Covers the escaped backslash, and for an unknown escape drops the backslash and keeps
        // the character.
        default: out += next; break;
        }
    }
    return out;
}

QString escapeValue(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

LaunchAtLogin::LaunchAtLogin(QString appName, QString executablePath)
    : m_appName(std::move(appName)), m_executablePath(std::move(executablePath))
{
}

QString LaunchAtLogin::desktopEntryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative folder is ignored, since it would depend on the working directory.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/tallybird.desktop");
}

// The program is always quoted: inside the quotes ", `, $ and \ are escaped with a backslash,
// "%" is written "%%" (field codes), and the whole is then escaped as a string value.
QString LaunchAtLogin::execValue(const QString &executablePath)
{
    // For example, /opt/a$b is first quoted as "/opt/a\$b", and the string escaping then doubles
    // the backslash: "/opt/a\\$b". A path /opt/50% becomes "/opt/50%%".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executablePath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    return escapeValue(quoted);
}

QString LaunchAtLogin::programOfExec(const QString &value)
{
    // The string escapes go first: "/opt/a\\$b" --hidden turns into "/opt/a\$b" --hidden, from
    // which the loop reads /opt/a$b and stops at the closing quote, leaving the option out.
    const QString exec = unescapeValue(value).trimmed();
    QString program;
    if (exec.startsWith(u'"')) {
        qsizetype i = 1;
        for (; i < exec.size() && exec[i] != u'"'; ++i) {
            // Takes the escaped character literally, so an escaped quote does not end the program.
            if (exec[i] == u'\\' && i + 1 < exec.size())
                ++i;
            program += exec[i];
        }
        if (i >= exec.size())
            return {}; // no closing quote
    } else {
        program = exec.section(u' ', 0, 0);
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

bool LaunchAtLogin::isEnabled() const
{
    QFile file(desktopEntryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    bool inMainGroup = false;
    bool hidden = false;
    QString program;
    // Only keys of the main group count, as a desktop entry may hold other groups with an Exec of
    // their own. If a key is repeated, the last one wins.
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines without an equals sign or with nothing before it.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            program = programOfExec(value);
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    // The paths are made absolute but symbolic links are not resolved, so a link to the executable
    // counts as another program.
    return !hidden && !program.isEmpty() &&
           QFileInfo(program).absoluteFilePath() == QFileInfo(m_executablePath).absoluteFilePath();
}

bool LaunchAtLogin::enable() const
{
    const QString path = desktopEntryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile replaces the entry only at commit, so a failed write leaves the previous one
    // intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << escapeValue(m_appName) << "\n"
        << "Comment=Clipboard history\n"
        << "Exec=" << execValue(m_executablePath) << ' ' << kStartHiddenOption << "\n"
        << "Icon=tallybird\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // The stream buffers its text, which must reach the file before commit.
    out.flush();
    return file.commit();
}

bool LaunchAtLogin::disable() const
{
    QFile file(desktopEntryPath());
    // A missing file is already the wanted state, so disabling twice succeeds both times.
    return !file.exists() || file.remove();
}

} // namespace tallybird
