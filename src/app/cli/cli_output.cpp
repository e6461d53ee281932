/*
 * Turns history entries into UTF-8 bytes for standard output, either as an indented JSON array or
 * as one line per entry. Both paths first map the entry's format name to a ClipFormat, and a name
 * without a match is shown as it is instead of dropping the entry. The JSON carries the whole
 * text, while the line form goes through a summary that picks the first line or file, strips
 * control characters and is then cut to the width. No state is kept between calls.
 */
#include "cli_output.h"

#include "clip_format.h"
#include "cli_messages.h"
#include "file_list_line.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace tallybird::cli {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("tallybird::cli::EntryOutput", text);
}

// Goes from the stored name to the bridge's format and from there to the ClipFormat; nullopt means
// the name is not known here, and callers must check before they dereference.
std::optional<ClipFormat> formatOf(const ClipItemInfo &entry)
{
    const std::optional<formats::Format> f = formats::formatFromName(entry.format);
    if (!f)
        return std::nullopt;
    return fromBridgeFormat(*f);
}

QString text(const ClipItemInfo &entry)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(entry.text.data()), qsizetype(entry.text.size()));
}

// One line of a text, for a terminal: tabs as blanks, other control characters left out.
QString printable(const QString &line)
{
    QString out;
    out.reserve(line.size());
    for (const QChar c : line) {
        // Leaving out control characters keeps an entry's text from sending escape sequences to
        // the terminal: ESC followed by "[31mred" prints as "[31mred".
        if (c == u'\t')
            out += u' ';
        else if (c.category() != QChar::Other_Control)
            out += c;
    }
    return out;
}

QString summary(const ClipItemInfo &entry)
{
    const std::optional<ClipFormat> format = formatOf(entry);
    if (!format)
        return tr("[an entry of format %1]").arg(QString::fromStdString(entry.format));
    if (isImageFormat(*format))
        return tr("[%1 image, %2]").arg(formatWord(*format), QLocale::c().formattedDataSize(entry.size));
    QStringList lines = text(entry).split(u'\n');
    if (*format == ClipFormat::fileList) {
        // Empty lines must go before the count is taken: "a\n\nb" leaves two lines and reads "a
        // (+1 more)".
        lines.removeAll(QString());
        if (lines.isEmpty())
            return {};
        QString first = lines.first().trimmed();
        if (const std::optional<QString> path = localPathOfFileLine(first); path && !path->isEmpty())
            first = *path;
        if (lines.size() > 1)
            first += tr(" (+%1 more)").arg(lines.size() - 1);
        return printable(first);
    }
    // split() yields at least one element even for an empty text, so first() is valid without a
    // check here, unlike in the file branch, where elements were removed.
    QString first = lines.first();
    if (first.endsWith(u'\r'))
        first.chop(1);
    return printable(first);
}

} // namespace

QByteArray EntryOutput::json(const std::vector<ClipItemInfo> &entries, const std::string &localClientId)
{
    QJsonArray array;
    for (const ClipItemInfo &entry : entries) {
        QJsonObject o;
        o[QLatin1String("id")] = QString::fromStdString(entry.id);
        const std::optional<ClipFormat> format = formatOf(entry);
        o[QLatin1String("format")] = format ? formatWord(*format) : QString::fromStdString(entry.format);
        if (format && !isImageFormat(*format))
            o[QLatin1String("text")] = text(entry);
        o[QLatin1String("copiedAt")] =
            QDateTime::fromMSecsSinceEpoch(entry.copiedAt, Qt::UTC).toString(Qt::ISODateWithMs);
        // A JSON number is stored as a double, which holds whole milliseconds exactly up to 2^53.
        o[QLatin1String("copiedAtMs")] = double(entry.copiedAt);
        o[QLatin1String("pinned")] = entry.pinned;
        // An entry without a source id counts as this device's, so its deviceId below is filled
        // with localClientId, which may itself be empty when the id could not be found out.
        const bool here = entry.sourceClientId.empty() || entry.sourceClientId == localClientId;
        const QString deviceName = QString::fromStdString(entry.deviceName);
        o[QLatin1String("device")] = !deviceName.isEmpty() ? deviceName
                                     : here               ? QStringLiteral("this device")
                                                          : QString::fromStdString(entry.sourceClientId);
        o[QLatin1String("deviceId")] = QString::fromStdString(here && entry.sourceClientId.empty()
                                                                  ? localClientId
                                                                  : entry.sourceClientId);
        o[QLatin1String("size")] = double(entry.size);
        if (!entry.sourceApp.empty())
            o[QLatin1String("sourceApp")] = QString::fromStdString(entry.sourceApp);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray EntryOutput::lines(const std::vector<ClipItemInfo> &entries, int width)
{
    QByteArray out;
    for (const ClipItemInfo &entry : entries) {
        const QString time =
            QDateTime::fromMSecsSinceEpoch(entry.copiedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        const QString head = QStringLiteral("%1  %2  %3  ")
                                 .arg(QString::fromStdString(entry.id), time, entry.pinned ? QStringLiteral("*") : QStringLiteral(" "));
        QString rest = summary(entry);
        if (width > 0) {
            // At least 8 characters stay for the text, so on a very narrow terminal a line may
            // exceed the width. With width 80 and a head of 60, room is 20: a rest of 25 is cut to
            // 19 and the ellipsis makes 20. Sizes count UTF-16 units, not columns.
            const qsizetype room = std::max<qsizetype>(8, width - head.size());
            // Cut between characters, never inside a surrogate pair.
            if (rest.size() > room) {
                qsizetype cut = room - 1;
                if (cut > 0 && rest[cut - 1].isHighSurrogate())
                    --cut;
                rest = rest.left(cut) + QChar(0x2026);
            }
        }
        out += (head + rest).toUtf8() + '\n';
    }
    return out;
}

} // namespace tallybird::cli
