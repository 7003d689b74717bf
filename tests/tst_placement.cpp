// Where a window goes beside another one: the notice boxes beside the receiver's window (their
// size kept, stacked one under another) and "Andamento" (shrunk to the roomiest side), on
// literal screens.

#include "window/placement.h"

#include <QTest>

class PlacementTest : public QObject {
    Q_OBJECT

private slots:
    void placedBeside_data();
    void placedBeside();
};

void PlacementTest::placedBeside_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<int>("stacked");
    QTest::addColumn<bool>("shrink");
    QTest::addColumn<QRect>("expected");
    // Never over the window, and wholly on the screen.
    QTest::addColumn<bool>("besideIt");
    QTest::addColumn<bool>("onScreen");

    // A box of 200 x 100 on a screen of 1000 x 800, 8 pixels from the window.
    const QSize box(200, 100);
    const QRect small(0, 0, 1000, 800);
    QTest::newRow("box: room on the right") << QRect(100, 100, 400, 300) << box << small << 0
                                            << false << QRect(508, 100, 200, 100) << true << true;
    QTest::newRow("box: second box under the first")
        << QRect(100, 100, 400, 300) << box << small << 1 << false << QRect(508, 208, 200, 100)
        << true << true;
    QTest::newRow("box: right edge, on the left")
        << QRect(500, 50, 450, 300) << box << small << 0 << false << QRect(292, 50, 200, 100)
        << true << true;
    QTest::newRow("box: second box on the left, under the first")
        << QRect(500, 50, 450, 300) << box << small << 1 << false << QRect(292, 158, 200, 100)
        << true << true;
    // On the right the box would end one pixel past the screen.
    QTest::newRow("box: one pixel short on the right, on the left")
        << QRect(300, 50, 493, 300) << box << small << 0 << false << QRect(92, 50, 200, 100) << true
        << true;
    QTest::newRow("box: just room on the right")
        << QRect(300, 50, 492, 300) << box << small << 0 << false << QRect(800, 50, 200, 100)
        << true << true;
    // More room on the left, but room enough on the right comes first.
    QTest::newRow("box: right before the roomier left")
        << QRect(600, 100, 150, 300) << box << small << 0 << false << QRect(758, 100, 200, 100)
        << true << true;
    // On the left the box reaches the screen's edge exactly.
    QTest::newRow("box: just room on the left")
        << QRect(208, 50, 600, 300) << box << small << 0 << false << QRect(0, 50, 200, 100)
        << true << true;
    QTest::newRow("box: second box under the window, one step along")
        << QRect(0, 0, 1000, 500) << box << small << 1 << false << QRect(108, 616, 200, 100)
        << true << true;
    QTest::newRow("box: second box over the window, one step higher and along")
        << QRect(0, 500, 1000, 300) << box << small << 1 << false << QRect(108, 284, 200, 100)
        << true << true;
    // A window as tall as the screen in its middle: right and left as roomy, the right first.
    QTest::newRow("shrunk: of two sides as roomy, the right")
        << QRect(300, 0, 400, 800) << QSize(400, 300) << small << 0 << true
        << QRect(708, 0, 292, 300) << true << true;
    QTest::newRow("box: as wide as the screen, under it")
        << QRect(0, 0, 1000, 500) << box << small << 0 << false << QRect(0, 508, 200, 100) << true
        << true;
    QTest::newRow("box: wide and low, over it") << QRect(0, 500, 1000, 300) << box << small << 0
                                                << false << QRect(0, 392, 200, 100) << true << true;
    QTest::newRow("box: no room anywhere, the far corner")
        << QRect(0, 0, 1000, 750) << box << small << 0 << false << QRect(0, 700, 200, 100) << false
        << true;
    QTest::newRow("box: kept on the screen at the bottom")
        << QRect(100, 720, 400, 80) << box << small << 0 << false << QRect(508, 700, 200, 100)
        << true << true;

    // "Andamento", 800 x 500 where there is room.
    const QSize trend(800, 500);
    const QRect wide(0, 0, 1920, 1080);
    QTest::newRow("shrink: room on the right, level with it")
        << QRect(100, 150, 620, 380) << trend << wide << 0 << true << QRect(728, 150, 800, 500)
        << true << true;
    QTest::newRow("shrink: at the screen's right edge, on the left")
        << QRect(1200, 100, 620, 380) << trend << wide << 0 << true << QRect(392, 100, 800, 500)
        << true << true;
    QTest::newRow("shrink: right before the roomier left")
        << QRect(1000, 100, 300, 300) << QSize(600, 400) << wide << 0 << true
        << QRect(1308, 100, 600, 400) << true << true;
    QTest::newRow("shrink: a small screen, below, as large as the room")
        << QRect(134, 187, 620, 380) << trend << QRect(0, 0, 1024, 768) << 0 << true
        << QRect(134, 575, 800, 193) << true << true;
    QTest::newRow("shrink: near the bottom, above, within the screen")
        << QRect(600, 600, 620, 380) << trend << QRect(0, 0, 1400, 1000) << 0 << true
        << QRect(600, 92, 800, 500) << true << true;
    QTest::newRow("shrink: taller than the screen, cut to it")
        << QRect(0, 0, 300, 200) << trend << QRect(0, 0, 1920, 400) << 0 << true
        << QRect(308, 0, 800, 400) << true << true;
    // Where the box above went to the far corner.
    QTest::newRow("shrink: no side with room for all, cut to the roomiest")
        << QRect(0, 0, 1000, 750) << box << small << 0 << true << QRect(0, 758, 200, 42) << true
        << true;
    QTest::newRow("shrink: as large as the screen, past its right edge")
        << QRect(0, 0, 1024, 768) << trend << QRect(0, 0, 1024, 768) << 0 << true
        << QRect(1032, 0, 800, 500) << true << false;
}

void PlacementTest::placedBeside()
{
    QFETCH(QRect, window);
    QFETCH(QSize, size);
    QFETCH(QRect, screen);
    QFETCH(int, stacked);
    QFETCH(bool, shrink);
    QFETCH(QRect, expected);
    QFETCH(bool, besideIt);
    QFETCH(bool, onScreen);
    const QRect placed = placeBesideWindow(window, size, screen, {stacked, shrink});
    QCOMPARE(placed, expected);
    QCOMPARE(!placed.intersects(window), besideIt);
    QCOMPARE(screen.contains(placed), onScreen);
}

QTEST_APPLESS_MAIN(PlacementTest)

#include "tst_placement.moc"
