#pragma once

// The searchable form of texts and queries: the valid UTF-8 prefix, full Unicode case folding
// (ICU's default folding, so "Ä" and "ä", "ß" and "SS" and "ẞ" meet), and the split of a query
// into terms at white space.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tallybird::core {

class TextFolding
{
public:
    // Length in bytes of the longest prefix of `text` that is well-formed UTF-8.
    static std::size_t validUtf8Prefix(std::string_view text);

    // Case-folds well-formed UTF-8. Throws std::runtime_error if ICU fails.
    static std::string fold(std::string_view utf8);

    // What an entry is searched by: the text as far as it decodes as UTF-8, case-folded, with
    // NUL characters turned into blanks (SQLite's text functions stop at NUL).
    static std::string searchableText(std::string_view text);

    // The folded, non-empty terms of a query: the query as far as it decodes as UTF-8, split
    // at Unicode white space.
    static std::vector<std::string> queryTerms(std::string_view query);

    // Number of code points of well-formed UTF-8.
    static std::size_t codePointCount(std::string_view utf8);
};

} // namespace tallybird::core
