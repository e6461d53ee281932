#pragma once

// The vertical geometry of a list of rows of any height: the top edge of every row, kept as
// prefix sums of the row heights. A row's height is the distance to the next row's top, so
// one integer per row is all that is stored (400 KB at 100,000 rows).
//
// Every change costs in proportion to what it touches: rows added at the end cost their own
// count, rows added or removed elsewhere and a height change shift the tops below them (an
// integer add per row, once per run of changed rows), and finding the row at a given y is a binary search.

#include <cstdint>
#include <span>
#include <vector>

namespace tallybird {

class RowOffsets
{
public:
    int count() const { return int(m_tops.size()) - 1; }
    bool isEmpty() const { return count() == 0; }
    // The height of all rows together.
    int totalHeight() const { return m_tops.back(); }
    // Row `row`'s top edge; count() answers the total height.
    int top(int row) const { return m_tops[std::size_t(row)]; }
    int height(int row) const { return m_tops[std::size_t(row) + 1] - m_tops[std::size_t(row)]; }
    int bottom(int row) const { return m_tops[std::size_t(row) + 1]; }

    // Replaces every row.
    void reset(std::span<const int> heights);
    void clear() { m_tops.assign(1, 0); }
    // Inserts rows of `heights` before row `row` (count() appends).
    void insert(int row, std::span<const int> heights);
    void append(std::span<const int> heights) { insert(count(), heights); }
    // Removes `n` rows starting at `row`.
    void remove(int row, int n);
    void setHeight(int row, int height);
    // Sets the heights of the rows from `row` on to `heights`, moving the rows below once.
    void setHeights(int row, std::span<const int> heights);

    // The row whose span [top, bottom) holds `y`; -1 above the first row or from the total
    // height on.
    int rowAt(int y) const;

private:
    // m_tops[i] is row i's top; the last element is the total height. Never empty.
    std::vector<std::int32_t> m_tops{0};
};

} // namespace tallybird
