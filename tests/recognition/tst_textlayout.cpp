#include "recognition/TextLayout.h"

#include <QRect>
#include <QTest>

#include <vector>

using namespace vellumtide;

namespace {

using Rects = std::vector<QRect>;

// `count` lines of `height` px, `pitch` apart, from (x, y), each `width` wide.
Rects column(int x, int y, int width, int height, int pitch, int count)
{
    Rects lines;
    for (int i = 0; i < count; ++i)
        lines.emplace_back(x, y + i * pitch, width, height);
    return lines;
}

Rects operator+(Rects a, const Rects& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Which block holds each probe point, in the order of the blocks.
QList<int> blockOrder(const Rects& blocks, const QList<QPoint>& probes)
{
    QList<int> order;
    for (const QRect& block : blocks) {
        for (int i = 0; i < probes.size(); ++i) {
            if (block.contains(probes.at(i)) && !order.contains(i))
                order.append(i);
        }
    }
    return order;
}

} // namespace

Q_DECLARE_METATYPE(Rects)

class TestTextLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Probes lie inside lines; the expected order lists which probe's block comes when, and
    // `blocks` how many blocks there are.
    void readingOrder_data()
    {
        QTest::addColumn<Rects>("lines");
        QTest::addColumn<QList<QPoint>>("probes");
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<int>("blocks");

        // An article beside a sidebar whose lines fall at other heights: the article whole,
        // then the sidebar, whatever gaps happen to line up.
        const Rects headline{QRect(40, 150, 900, 50)};
        const Rects article = column(40, 260, 560, 29, 50, 12);
        const Rects sidebar = column(730, 262, 300, 25, 37, 4) + column(730, 430, 300, 25, 37, 4) +
                              column(730, 598, 300, 25, 37, 4);
        QTest::newRow("article beside a sidebar")
            << headline + article + sidebar
            << QList<QPoint>{{100, 170}, {100, 270}, {100, 820}, {800, 270}, {800, 700}}
            << QList<int>{0, 1, 2, 3, 4} << 3;

        // A receipt: items and prices share their rows, one block read row by row.
        const Rects items = column(60, 280, 300, 30, 58, 8);
        const Rects prices = column(760, 281, 80, 29, 58, 8);
        QTest::newRow("table rows stay one block")
            << items + prices << QList<QPoint>{{100, 290}, {800, 290}, {100, 700}}
            << QList<int>{0, 1, 2} << 1;

        // The same with a total set further apart: still a table read by row, not tiles read
        // cell by cell (the total, further off, is a block of its own).
        const Rects total{QRect(60, 820, 200, 40), QRect(740, 820, 100, 40)};
        QTest::newRow("table with a total")
            << items + prices + total << QList<QPoint>{{100, 290}, {800, 290}, {100, 830}}
            << QList<int>{0, 1, 2} << 2;

        // Tiles two by two, each a name over its state: tile by tile, row by row.
        Rects tiles;
        QList<QPoint> corners;
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 2; ++col) {
                const int x = 150 + col * 510;
                const int y = 300 + row * 210;
                tiles.emplace_back(x, y, 250, 34);
                tiles.emplace_back(x, y + 50, 160, 28);
                corners.append(QPoint(x + 10, y + 10));
            }
        }
        QTest::newRow("tiles, each whole") << tiles << corners << QList<int>{0, 1, 2, 3} << 4;

        // The same with the state a full line below the name: rows of one kind of gap apart
        // inside a tile, of a wider kind between tiles.
        Rects spaced;
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 2; ++col) {
                const int x = 150 + col * 510;
                const int y = 300 + row * 210;
                spaced.emplace_back(x, y, 250, 30);
                spaced.emplace_back(x, y + 58, 160, 28);
            }
        }
        QTest::newRow("tiles, name and state a line apart")
            << spaced << QList<QPoint>{{160, 310}, {160, 365}, {670, 310}, {670, 365}, {160, 520}}
            << QList<int>{0, 1, 2, 3, 4} << 6;

        // A single column of paragraphs is one block.
        QTest::newRow("one column")
            << column(60, 100, 900, 30, 50, 6) + column(60, 410, 900, 30, 50, 6)
            << QList<QPoint>{{100, 110}, {100, 420}} << QList<int>{0, 1} << 1;
    }

    void readingOrder()
    {
        QFETCH(Rects, lines);
        QFETCH(QList<QPoint>, probes);
        QFETCH(QList<int>, expected);
        QFETCH(int, blocks);

        const Rects result = TextLayout::blocks(lines);
        QCOMPARE(blockOrder(result, probes), expected);
        QCOMPARE(static_cast<int>(result.size()), blocks);
        // Every line lies in exactly one block.
        for (const QRect& line : lines) {
            int holders = 0;
            for (const QRect& block : result)
                holders += block.contains(line) ? 1 : 0;
            QCOMPARE(holders, 1);
        }
    }

    void noLinesNoBlocks() { QVERIFY(TextLayout::blocks({}).empty()); }
};

QTEST_APPLESS_MAIN(TestTextLayout)

#include "tst_textlayout.moc"
