#pragma once

// A stored file-list line is a file URI whose percent-escapes were decoded at capture: its
// characters are the file name's own. "file:///home/me/a%41.txt" therefore names the file
// "a%41.txt", and "file:///home/me/a b.txt" the file "a b.txt". Such a line is no longer a
// valid URI in general and must never be decoded a second time. Lines are joined with a single
// line feed, so a name that holds one cannot be stored.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tallybird {

// The stored line for a file URI from the clipboard: every percent-escape decoded once, as
// UTF-8. None when the decoded name holds a line feed or a NUL, or is not UTF-8 (a lossy
// replacement would name another file).
std::optional<QByteArray> fileListLine(const QString &uri);

// The local path named by a stored file-list line, taken literally. None when the line is not
// a file URI at all; an empty text when it is one but names no local file (another host, no
// path).
std::optional<QString> localPathOfFileLine(const QString &line);

} // namespace tallybird
