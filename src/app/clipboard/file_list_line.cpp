/*
 * Converts between clipboard file URIs and stored lines, and from a stored line to a native path.
 * Only fileListLine undoes percent-escapes; "a%2541" is stored as "a%41", and localPathOfFileLine
 * keeps that text as it is.
 */
#include "file_list_line.h"

#include <QDir>
#include <QStringDecoder>

namespace tallybird {

std::optional<QByteArray> fileListLine(const QString &uri)
{
    QByteArray line = QByteArray::fromPercentEncoding(uri.toUtf8());
    if (line.contains('\n') || line.contains('\0'))
        return std::nullopt;
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(line); // decoding happens on conversion
    if (decoder.hasError())
        return std::nullopt;
    return line;
}

std::optional<QString> localPathOfFileLine(const QString &line)
{
    static const QLatin1String scheme("file:");
    if (!line.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    QStringView rest = QStringView(line).mid(scheme.size());
    QString path;
    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(u'/');
        const QStringView host = slash < 0 ? rest : rest.first(slash);
        const QStringView hostPath = slash < 0 ? QStringView() : rest.mid(slash);
        if (host.isEmpty() || host.compare(u"localhost", Qt::CaseInsensitive) == 0) {
            path = hostPath.toString();
        } else {
#ifdef Q_OS_WIN
            // A network share: \\host\share\name.
            if (!hostPath.isEmpty())
                path = QStringLiteral("//") + host.toString() + hostPath.toString();
#endif
        }
    } else if (rest.startsWith(u'/')) {
        path = rest.toString();
    }
#ifdef Q_OS_WIN
    // "/C:/dir/name" is the drive path C:/dir/name.
    if (path.size() >= 3 && path.at(0) == u'/' && path.at(1).isLetter() && path.at(2) == u':')
        path.remove(0, 1);
#endif
    if (path.size() <= 1 && path != QLatin1String("/"))
        return QString();
    return QDir::toNativeSeparators(path);
}

} // namespace tallybird
