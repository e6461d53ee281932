// Feeds arbitrary bytes to the text/uri-list parser and each file URI it yields to the
// file-list line it is stored as, as a copy from a file manager goes.
//
// Checked on every input: every URI is a file: URI without line breaks that came from one
// line of the input; every stored line holds no line feed or NUL and is valid UTF-8, and a
// URI without percent-escapes is stored unchanged.

#include "file_list_line.h"
#include "x11_uri_list.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

using namespace tallybird;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList uris = parseFileUriList(input);
    for (const QString &uri : uris) {
        check(uri.startsWith(QLatin1String("file:"), Qt::CaseInsensitive));
        check(!uri.contains(u'\n') && !uri.contains(u'\r'));
        check(input.contains(uri.toUtf8()));

        const std::optional<QByteArray> line = fileListLine(uri);
        if (!line) {
            check(uri.contains(u'%')); // only a decoded escape can make a name unfit
            continue;
        }
        check(!line->contains('\n') && !line->contains('\0'));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(*line);
        check(!decoder.hasError());
        if (!uri.contains(u'%'))
            check(*line == uri.toUtf8());
    }
    return 0;
}
