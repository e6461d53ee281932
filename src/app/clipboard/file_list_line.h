#pragma once

// A stored file-list line is a file URI whose percent-escapes were decoded at capture: its
// characters are the file name's own. "file:///home/me/a%41.txt" therefore names the file
// "a%41.txt", and "file:///home/me/a b.txt" the file "a b.txt". Such a line is no longer a
// valid URI in general and must never be decoded a second time.

#include <QString>

#include <optional>

namespace tallybird {

// The local path named by a stored file-list line, taken literally. None when the line is not
// a file URI at all; an empty text when it is one but names no local file (another host, no
// path).
std::optional<QString> localPathOfFileLine(const QString &line);

} // namespace tallybird
