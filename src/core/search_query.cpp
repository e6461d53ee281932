/*
 * Splits a query's terms by length into two lists and turns the longer ones into an FTS5
 * expression. The expression leaves out the scanned terms, so a caller has to check those
 * separately.
 */
#include "search_query.h"

#include "text_folding.h"

#include <algorithm>

namespace tallybird::core {

SearchQuery SearchQuery::parse(std::string_view queryBytes)
{
    SearchQuery q;
    for (std::string &term : TextFolding::queryTerms(queryBytes)) {
        // Length is counted in code points: "日本" takes six bytes but is only two, so it is
        // scanned.
        auto &list = TextFolding::codePointCount(term) >= kTrigram ? q.m_indexedTerms
                                                                   : q.m_scannedTerms;
        // Repeated terms are dropped; the rest keep their order.
        if (std::find(list.begin(), list.end(), term) == list.end())
            list.push_back(std::move(term));
    }
    return q;
}

std::string SearchQuery::ftsExpression() const
{
    std::string out;
    for (const std::string &term : m_indexedTerms) {
        if (!out.empty())
            out += " AND ";
        out += '"';
        // The term a"b comes out as "a""b", so a quote cannot end the phrase early.
        for (const char c : term) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

} // namespace tallybird::core
