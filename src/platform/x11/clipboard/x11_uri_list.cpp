#include "x11_uri_list.h"

#include <QStringDecoder>
#include <QUrl>

namespace tallybird {

QStringList parseFileUriList(const QByteArray &uriList)
{
    QStringList uris;
    for (QByteArray line : uriList.split('\n')) {
        line = line.trimmed(); // also drops the CR of CR LF
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(line);
        if (decoder.hasError())
            continue;
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0
            || url.path().isEmpty())
            continue;
        uris.append(text);
    }
    return uris;
}

} // namespace tallybird
