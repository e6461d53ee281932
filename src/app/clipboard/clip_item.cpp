#include "clip_item.h"

#include "core_lib_errors.h"
#include "file_list_line.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QUrl>

Q_LOGGING_CATEGORY(lcCapture, "tallybird.capture")

namespace tallybird {

namespace {

QByteArray toQByteArray(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

Bytes toBytes(const QByteArray &b)
{
    return Bytes(reinterpret_cast<const std::uint8_t *>(b.constData()),
                 reinterpret_cast<const std::uint8_t *>(b.constData()) + b.size());
}

std::string toStdString(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

QString fromStdString(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

ClipItem::ClipItem(ClipFormat format, QString sourceClientId, bool isSynthesized, bool isVirtual,
                   QByteArray data, Options options)
    : m_id(std::move(options.id))
    , m_format(format)
    , m_sourceClientId(std::move(sourceClientId))
    , m_isSynthesized(isSynthesized)
    , m_isVirtual(isVirtual)
    , m_searched(options.searched)
    , m_pinned(options.pinned)
    , m_copiedAt(options.copiedAt)
    , m_sourceApp(std::move(options.sourceApp))
    , m_data(std::move(data))
{
}

const QString &ClipItem::id() const
{
    if (!m_id)
        m_id = idFor(m_format, m_data);
    return *m_id;
}

bool ClipItem::operator==(const ClipItem &other) const
{
    return id() == other.id() && m_format == other.m_format
        && m_sourceClientId == other.m_sourceClientId && m_isSynthesized == other.m_isSynthesized
        && m_isVirtual == other.m_isVirtual && m_searched == other.m_searched
        && m_pinned == other.m_pinned && m_copiedAt == other.m_copiedAt
        && m_sourceApp == other.m_sourceApp && m_data == other.m_data;
}

ClipItem ClipItem::withData(QByteArray data) const
{
    ClipItem copy = *this;
    copy.m_data = std::move(data);
    return copy;
}

ClipItem ClipItem::withSearched(bool searched) const
{
    ClipItem copy = *this;
    copy.m_searched = searched;
    return copy;
}

ClipItem ClipItem::withPinned(bool pinned) const
{
    ClipItem copy = *this;
    copy.m_pinned = pinned;
    return copy;
}

ClipItem ClipItem::withSourceApp(QString application) const
{
    ClipItem copy = *this;
    copy.m_sourceApp = std::move(application);
    return copy;
}

QString ClipItem::contentAsString() const
{
    // Stateless makes an incomplete sequence at the end an error instead of holding it back for a
    // next chunk: data ending in a lone 0xC3 byte is rejected.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(m_data);
    if (decoder.hasError())
        throw GenericException(QStringLiteral("The entry's data is not valid UTF-8"));
    return text;
}

ClipboardListItem ClipItem::toListItem(const QString &id) const
{
    ClipboardListItem record;
    record.id = toStdString(id);
    record.format = toStdString(formatName(m_format));
    record.sourceClientId = toStdString(m_sourceClientId);
    record.isSynthesized = m_isSynthesized;
    record.isVirtual = m_isVirtual;
    record.data = toBytes(m_data);
    record.pinned = m_pinned;
    record.copiedAt = m_copiedAt;
    record.sourceApp = toStdString(m_sourceApp);
    return record;
}

std::optional<ClipItem> ClipItem::fromListItem(const ClipboardListItem &record, bool searched)
{
    const auto format = dataFormatFromString(fromStdString(record.format));
    if (!format)
        return std::nullopt;
    return ClipItem(*format, fromStdString(record.sourceClientId), record.isSynthesized,
                    record.isVirtual, toQByteArray(record.data),
                    Options{fromStdString(record.id), searched, record.pinned, record.copiedAt,
                            fromStdString(record.sourceApp)});
}

QString ClipItem::idFor(ClipFormat format, const QByteArray &data)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(formatName(format).toUtf8());
    md5.addData(data);
    return QString::fromLatin1(md5.result().toHex());
}

std::optional<ClipFormat> ClipItem::dataFormatFromString(const QString &text)
{
    for (ClipFormat f : kAllClipFormats)
        if (formatName(f) == text)
            return f;
    return std::nullopt;
}

QCoro::Task<std::optional<ClipItem>> ClipItem::fromReaderInfo(ReaderInfo info)
{
    auto reader = info.reader;

    // A file list: the URI text with every percent-escape decoded, as UTF-8.
    bool skippedFile = false;
    auto readFileList = [&]() -> QCoro::Task<std::optional<ClipItem>> {
        const std::optional<QString> uri = co_await info.readValue(ClipFormat::fileList);
        if (!uri)
            co_return std::nullopt;
        std::optional<QByteArray> line = fileListLine(*uri);
        if (!line) {
            skippedFile = true;
            // Never split into two paths, never stored as a different name; the name itself
            // is not logged.
            qCInfo(lcCapture) << "Skipped a copied file whose name a file list cannot hold"
                                 " (a line feed, NUL or malformed UTF-8 in it)";
            co_return std::nullopt;
        }
        co_return ClipItem(ClipFormat::fileList, QString(),
                           reader->isSynthesized(ClipFormat::fileList),
                           reader->isVirtual(ClipFormat::fileList), std::move(*line));
    };

    if (reader->canProvide(ClipFormat::fileList)) {
        if (auto item = co_await readFileList())
            co_return item;
        if (skippedFile)
            co_return std::nullopt; // the item is that file, not the text describing it
    }

    const QList<ClipFormat> requested(kAllClipFormats.begin(), kAllClipFormats.end());
    const QList<ClipFormat> available = reader->availableFormats(requested);
    if (available.isEmpty())
        co_return std::nullopt;
    const ClipFormat format = available.front();
    if (!reader->canProvide(format))
        co_return std::nullopt;

    switch (format) {
    case ClipFormat::fileList:
        co_return co_await readFileList();
    case ClipFormat::plainText: {
        const std::optional<QString> text = co_await info.readValue(ClipFormat::plainText);
        if (!text)
            co_return std::nullopt;
        co_return ClipItem(ClipFormat::plainText, QString(),
                           reader->isSynthesized(ClipFormat::plainText),
                           reader->isVirtual(ClipFormat::plainText), text->toUtf8());
    }
    default:
        co_return co_await buildImageClipItem(format, info);
    }
}

QCoro::Task<std::optional<ClipItem>> ClipItem::buildImageClipItem(ClipFormat format,
                                                                  ReaderInfo info)
{
    const std::optional<QByteArray> bytes = co_await info.readFile(format);
    if (!bytes || bytes->isEmpty())
        co_return std::nullopt;
    co_return ClipItem(format, QString(), info.reader->isSynthesized(format),
                       info.reader->isVirtual(format), *bytes);
}

ClipItem ClipItem::emptyHistoryPlaceholder()
{
    // Marked as synthesized, since no application copied this text. The translation context is the
    // history manager's, and the text is fixed in the language active at the time of the call.
    return ClipItem(ClipFormat::plainText, QString(), true, false,
                    QCoreApplication::translate("tallybird::ClipItemManager",
                                                "No items in clipboard history. Start by copying something.")
                        .toUtf8());
}

ClipItem ClipItem::noSearchResultsPlaceholder()
{
    return ClipItem(ClipFormat::plainText, QString(), true, false,
                    QCoreApplication::translate("tallybird::ClipItemManager",
                                                "No search results. Try different keywords.")
                        .toUtf8());
}

} // namespace tallybird
