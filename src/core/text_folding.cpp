/*
 * Prepares text and queries for case-insensitive search with ICU. searchableText and queryTerms
 * both cut the input at the first invalid UTF-8 byte, fold its case and turn zero bytes into
 * spaces, so their results can be compared byte by byte. Both rely on validUtf8Prefix for the cut
 * and on fold, which uses one case map shared by all calls.
 */
#include "text_folding.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace tallybird::core {

namespace {

// Folding only reads the map, which ICU allows from several threads at once.
const UCaseMap *caseMap()
{
    // Built on first use, with threads that arrive meanwhile waiting for it. If the setup throws,
    // the next call tries again.
    static const UCaseMap *map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap *m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("cannot set up case folding: ") +
                                     u_errorName(status));
        return m;
    }();
    return map;
}

} // namespace

std::size_t TextFolding::validUtf8Prefix(std::string_view text)
{
    // Wire lengths are signed 32-bit, so every text we see fits ICU's int32_t indices.
    if (text.size() > std::size_t(INT32_MAX))
        throw std::runtime_error("text too long");
    const auto *p = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto n = std::int32_t(text.size());
    std::int32_t i = 0;
    while (i < n) {
        const std::int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past the bad bytes and sets c negative, so the cut uses the saved start.
        U8_NEXT(p, i, n, c);
        if (c < 0)
            return std::size_t(start);
    }
    return text.size();
}

// Full case folding, which can change the length or the letters: "Straße" becomes "strasse".
std::string TextFolding::fold(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // The margin keeps both the first buffer and a threefold result within int32_t.
    if (utf8.size() > std::size_t(INT32_MAX) / 4)
        throw std::runtime_error("text too long to fold");
    const auto srcLength = std::int32_t(utf8.size());
    // Folding grows a text by at most a factor of three (one code point to three).
    std::string out(utf8.size() + utf8.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t length = ucasemap_utf8FoldCase(
            caseMap(), out.data(), std::int32_t(out.size()), utf8.data(), srcLength, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU reports the length it needs, so the second attempt fits exactly.
            out.assign(std::size_t(length), '\0');
            continue;
        }
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("case folding failed: ") + u_errorName(status));
        out.resize(std::size_t(length));
        return out;
    }
    throw std::runtime_error("case folding failed: the result did not fit");
}

std::string TextFolding::searchableText(std::string_view text)
{
    std::string folded = fold(text.substr(0, validUtf8Prefix(text)));
    for (char &c : folded)
        if (c == '\0')
            c = ' ';
    return folded;
}

// Splits at Unicode white space: " Foo  BAR" gives "foo" and "bar". Repeated terms are kept, and a
// blank query gives an empty list.
std::vector<std::string> TextFolding::queryTerms(std::string_view query)
{
    const std::string_view valid = query.substr(0, validUtf8Prefix(query));
    std::vector<std::string> terms;
    const auto *p = reinterpret_cast<const std::uint8_t *>(valid.data());
    const auto n = std::int32_t(valid.size());
    std::int32_t i = 0;
    std::int32_t termStart = -1;
    // Ends the open term, if there is one; runs of spaces therefore add no empty terms.
    auto flush = [&](std::int32_t end) {
        if (termStart >= 0)
            terms.push_back(fold(valid.substr(std::size_t(termStart), std::size_t(end - termStart))));
        termStart = -1;
    };
    while (i < n) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (u_isUWhiteSpace(c))
            flush(start);
        else if (termStart < 0)
            termStart = start;
    }
    // The last term has no space after it to close it.
    flush(n);
    for (std::string &t : terms)
        for (char &ch : t)
            if (ch == '\0')
                ch = ' ';
    return terms;
}

std::size_t TextFolding::codePointCount(std::string_view utf8)
{
    std::size_t count = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx), so a two-byte "é" adds 1.
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace tallybird::core
