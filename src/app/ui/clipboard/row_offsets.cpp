/*
 * Keeps the running sums in step with row changes: the tops of the changed rows are rewritten and
 * one common shift is applied to those below. Each edit takes what it needs from the old sums
 * before overwriting them. Negative heights count as 0, so the tops never decrease, which the
 * binary search in rowAt relies on.
 */
#include "row_offsets.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace tallybird {

void RowOffsets::reset(std::span<const int> heights)
{
    // One entry more than there are rows: heights 20, 0, 30 give tops 0, 20, 20, 50.
    m_tops.resize(heights.size() + 1);
    m_tops[0] = 0;
    std::int32_t y = 0;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        y += std::max(0, heights[i]);
        m_tops[i + 1] = y;
    }
}

void RowOffsets::insert(int row, std::span<const int> heights)
{
    assert(row >= 0 && row <= count());
    if (heights.empty())
        return;
    const std::size_t at = std::size_t(row);
    const std::int32_t start = m_tops[at];
    // The new tops go in after row `row`'s own top, which stays: it becomes the first new row's.
    m_tops.insert(m_tops.begin() + std::ptrdiff_t(at) + 1, heights.size(), 0);
    std::int32_t y = start;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        y += std::max(0, heights[i]);
        m_tops[at + 1 + i] = y;
    }
    // Everything below moves down by what was inserted.
    const std::int32_t shift = y - start;
    for (std::size_t i = at + 1 + heights.size(); i < m_tops.size(); ++i)
        m_tops[i] += shift;
}

void RowOffsets::remove(int row, int n)
{
    assert(row >= 0 && n >= 0 && row + n <= count());
    if (n <= 0)
        return;
    const std::size_t at = std::size_t(row);
    // Taken before the erase, while both ends of the removed run still exist. With tops 0, 20, 20,
    // 50, removing row 0 leaves 0, 20, 50, and the shift of 20 turns that into 0, 0, 30.
    const std::int32_t shift = m_tops[at + std::size_t(n)] - m_tops[at];
    m_tops.erase(m_tops.begin() + std::ptrdiff_t(at) + 1, m_tops.begin() + std::ptrdiff_t(at + std::size_t(n)) + 1);
    for (std::size_t i = at + 1; i < m_tops.size(); ++i)
        m_tops[i] -= shift;
}

void RowOffsets::setHeight(int row, int height)
{
    assert(row >= 0 && row < count());
    const std::int32_t shift = std::max(0, height) - this->height(row);
    if (shift == 0)
        return;
    for (std::size_t i = std::size_t(row) + 1; i < m_tops.size(); ++i)
        m_tops[i] += shift;
}

void RowOffsets::setHeights(int row, std::span<const int> heights)
{
    assert(row >= 0 && row + int(heights.size()) <= count());
    if (heights.empty())
        return;
    const std::size_t at = std::size_t(row);
    // The loop below overwrites this entry last, so the old end has to be saved first.
    const std::int32_t oldEnd = m_tops[at + heights.size()];
    std::int32_t y = m_tops[at];
    for (std::size_t i = 0; i < heights.size(); ++i) {
        y += std::max(0, heights[i]);
        m_tops[at + 1 + i] = y;
    }
    const std::int32_t shift = y - oldEnd;
    // Heights that changed but add up to the same total leave the rows below where they were.
    if (shift == 0)
        return;
    for (std::size_t i = at + 1 + heights.size(); i < m_tops.size(); ++i)
        m_tops[i] += shift;
}

int RowOffsets::rowAt(int y) const
{
    // An empty list has total height 0, so no y passes this test.
    if (y < 0 || y >= totalHeight())
        return -1;
    // The last top at or above y; rows of height 0 before it are skipped that way.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    // With tops 0, 20, 20, 50 and y 20, the first greater top is at index 3, so the answer is row
    // 2 and not the empty row 1.
    return int(it - m_tops.begin()) - 1;
}

} // namespace tallybird
