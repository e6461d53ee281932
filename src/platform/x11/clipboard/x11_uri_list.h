#pragma once

// text/uri-list (RFC 2483): one URI per line, CR LF or LF, '#' lines are comments.

#include <QByteArray>
#include <QStringList>

namespace tallybird {

// The file: URIs of a uri-list, as the text the owner sent (percent-escapes kept). Lines that
// are not valid UTF-8, not URIs or not file URIs are skipped.
QStringList parseFileUriList(const QByteArray &uriList);

} // namespace tallybird
