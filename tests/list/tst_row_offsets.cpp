// The list's row geometry: every change checked against the heights summed from scratch,
// including the rows found at each row's edges.

#include "row_offsets.h"

#include <QTest>

using namespace tallybird;

// Each test drives a RowOffsets and a plain list of heights through the same change and then hands
// both to verifyMatches, which derives every expected edge by adding up the plain list. The table
// in changes_data covers one change at a time from a known start, while mixedChangesStayInStep
// piles hundreds of changes onto one object.
class TestRowOffsets : public QObject
{
    Q_OBJECT

    static void verifyMatches(const RowOffsets &rows, const QList<int> &heights)
    {
        QCOMPARE(rows.count(), int(heights.size()));
        QCOMPARE(rows.isEmpty(), heights.isEmpty());
        int top = 0;
        for (int i = 0; i < heights.size(); ++i) {
            QCOMPARE(rows.top(i), top);
            QCOMPARE(rows.height(i), heights[i]);
            QCOMPARE(rows.bottom(i), top + heights[i]);
            // A row of height 0 is skipped here because its top is the top of the next row and the
            // pixel above belongs to the row before. With heights 10, 0, 10, y 9 must give row 0
            // and y 10 must give row 2, and both are checked when the loop reaches those rows.
            if (heights[i] > 0) {
                QCOMPARE(rows.rowAt(top), i);
                QCOMPARE(rows.rowAt(top + heights[i] - 1), i);
            }
            top += heights[i];
        }
        QCOMPARE(rows.totalHeight(), top);
        QCOMPARE(rows.rowAt(-1), -1);
        // For an empty list the sum is 0, so this also requires that y 0 finds no row.
        QCOMPARE(rows.rowAt(top), -1); // below the last row
    }

private slots:
    void changes_data()
    {
        QTest::addColumn<QList<int>>("initial");
        // The name picks the call made in changes(). "none" matches no branch there, so that case
        // verifies the same state twice.
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<int>>("arg"); // heights to insert, {n} to remove, {h} to set
        QTest::addColumn<QList<int>>("expected");

        const QList<int> none;
        QTest::newRow("empty") << none << "none" << 0 << none << none;
        QTest::newRow("append to empty") << none << "insert" << 0 << QList<int>{52, 104, 52}
                                         << QList<int>{52, 104, 52};
        QTest::newRow("append") << QList<int>{52, 60} << "insert" << 2 << QList<int>{70, 80}
                                << QList<int>{52, 60, 70, 80};
        QTest::newRow("prepend") << QList<int>{52, 60} << "insert" << 0 << QList<int>{7, 8}
                                 << QList<int>{7, 8, 52, 60};
        QTest::newRow("insert in the middle") << QList<int>{10, 20, 30} << "insert" << 1
                                              << QList<int>{5} << QList<int>{10, 5, 20, 30};
        // Two rows go from index 1, so 20 and 30 leave and the row of 40 moves up from top 60 to
        // top 10.
        QTest::newRow("remove in the middle") << QList<int>{10, 20, 30, 40} << "remove" << 1
                                              << QList<int>{2} << QList<int>{10, 40};
        QTest::newRow("remove the first") << QList<int>{10, 20, 30} << "remove" << 0
                                          << QList<int>{1} << QList<int>{20, 30};
        QTest::newRow("remove the last") << QList<int>{10, 20, 30} << "remove" << 2
                                         << QList<int>{1} << QList<int>{10, 20};
        QTest::newRow("remove all") << QList<int>{10, 20} << "remove" << 0 << QList<int>{2}
                                    << none;
        QTest::newRow("taller") << QList<int>{10, 20, 30} << "set" << 1 << QList<int>{45}
                                << QList<int>{10, 45, 30};
        QTest::newRow("shorter last") << QList<int>{10, 20, 30} << "set" << 2 << QList<int>{1}
                                      << QList<int>{10, 20, 1};
        // The run replaces rows 1 and 2 and keeps the count at four. The last row keeps its
        // height, but its top moves from 60 to 65.
        QTest::newRow("run in the middle") << QList<int>{10, 20, 30, 40} << "setrun" << 1
                                           << QList<int>{5, 50} << QList<int>{10, 5, 50, 40};
        QTest::newRow("run to the end") << QList<int>{10, 20, 30} << "setrun" << 1
                                        << QList<int>{25, 5} << QList<int>{10, 25, 5};
        // A row of no height holds no y: the row below it is found at its top.
        QTest::newRow("zero height") << QList<int>{10, 20, 10} << "set" << 1 << QList<int>{0}
                                     << QList<int>{10, 0, 10};
    }

    void changes()
    {
        QFETCH(QList<int>, initial);
        QFETCH(QString, op);
        QFETCH(int, row);
        QFETCH(QList<int>, arg);
        QFETCH(QList<int>, expected);

        RowOffsets rows;
        rows.reset(std::vector<int>(initial.begin(), initial.end()));
        // Checking before the change separates a fault in reset() from one in the operation under
        // test.
        verifyMatches(rows, initial);
        if (op == "insert")
            rows.insert(row, std::vector<int>(arg.begin(), arg.end()));
        else if (op == "remove")
            rows.remove(row, arg.value(0));
        else if (op == "set")
            rows.setHeight(row, arg.value(0));
        else if (op == "setrun")
            rows.setHeights(row, std::vector<int>(arg.begin(), arg.end()));
        verifyMatches(rows, expected);
    }

    // A long run of changes of every kind, against the heights kept beside it.
    void mixedChangesStayInStep()
    {
        RowOffsets rows;
        QList<int> heights;
        // The fixed seed makes every run repeat the same sequence of changes, so a failure can be
        // reproduced.
        quint32 seed = 7;
        // Gives a number from 0 to bound - 1, and bound must be above 0 because it is the divisor.
        // The unsigned arithmetic wraps at 32 bits by design, and the shift drops the low bits,
        // which repeat in short cycles in a generator of this form.
        auto next = [&seed](int bound) {
            seed = seed * 1664525u + 1013904223u;
            return int((seed >> 8) % quint32(bound));
        };
        for (int step = 0; step < 400; ++step) {
            const int kind = next(5);
            // An empty list always gets an insertion, whatever kind was drawn. The other branches
            // can therefore rely on at least one row and never pass 0 to next().
            if (kind == 0 || heights.isEmpty()) {
                // The bound is one above the row count so that appending after the last row is
                // drawn as well.
                const int at = next(int(heights.size()) + 1);
                std::vector<int> added(std::size_t(1 + next(5)));
                for (int &h : added)
                    h = 1 + next(120);
                rows.insert(at, added);
                for (std::size_t k = 0; k < added.size(); ++k)
                    heights.insert(at + int(k), added[k]);
            } else if (kind == 1) {
                const int at = next(int(heights.size()));
                // The count stays within the rows from at to the end: with 10 rows and at 7, n is
                // 1 to 3.
                const int n = 1 + next(int(heights.size()) - at);
                rows.remove(at, n);
                heights.remove(at, n);
            } else if (kind == 2) {
                const int at = next(int(heights.size()));
                std::vector<int> run(std::size_t(1 + next(int(heights.size()) - at)));
                for (std::size_t k = 0; k < run.size(); ++k) {
                    // Runs and single changes may set a height of 0, which insertions never do.
                    run[k] = next(150);
                    heights[at + int(k)] = run[k];
                }
                rows.setHeights(at, run);
            } else {
                const int at = next(int(heights.size()));
                const int h = next(200);
                rows.setHeight(at, h);
                heights[at] = h;
            }
        }
        verifyMatches(rows, heights);
    }
};

// This main function creates no application object, which is enough because the tests need neither
// events nor widgets.
QTEST_APPLESS_MAIN(TestRowOffsets)
#include "tst_row_offsets.moc"
