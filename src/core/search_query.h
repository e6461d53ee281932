#pragma once

// A parsed history query. Every term must occur in an entry's searchable text (case-folded,
// see TextFolding). Terms of three or more code points are looked up in the trigram index;
// shorter ones cannot use it and are checked row by row.

#include <string>
#include <string_view>
#include <vector>

namespace tallybird::core {

class SearchQuery
{
public:
    SearchQuery() = default;
    // The UTF-8 query bytes as the app sends them; parsed as far as they decode.
    static SearchQuery parse(std::string_view queryBytes);

    // No terms: the whole history, images included.
    bool isEmpty() const { return m_indexedTerms.empty() && m_scannedTerms.empty(); }
    const std::vector<std::string> &indexedTerms() const { return m_indexedTerms; }
    const std::vector<std::string> &scannedTerms() const { return m_scannedTerms; }

    // The FTS5 query for the indexed terms: each term a quoted phrase (inner quotes doubled),
    // joined with AND. Bound as a parameter; empty when there are no indexed terms.
    std::string ftsExpression() const;

    static constexpr std::size_t kTrigram = 3;

private:
    std::vector<std::string> m_indexedTerms;
    std::vector<std::string> m_scannedTerms;
};

} // namespace tallybird::core
