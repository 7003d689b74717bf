/*
 * Checks the receiver's window against tables of expected values and against the pixels it draws.
 * Tests of the form each build a new ReceiverFixture, and tests of one Lamp or TextField make that
 * widget alone, so no test depends on what another left behind. A slot ending in _data fills a
 * table first; Qt Test then runs the slot it is named after once per row, and that slot fetches
 * the columns by name.
 */
#include "receiver_fixture.h"

#include "window/lamp.h"
#include "window/text_field.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

const QColor orange(255, 128, 0);

// One twip is 1/15 of a logical pixel; edges are rounded.
QRect fromTwips(int x, int y, int w, int h)
{
    auto px = [](int t) { return qRound(t / 15.0); };
    // Width and height are differences of rounded edges, not rounded lengths, so boxes that share
    // an edge in twips share it in pixels. Label12, at 4080 and 1212 wide, runs from 272 to 353
    // and is 81 wide.
    return QRect(px(x), px(y), px(x + w) - px(x), px(y + h) - px(y));
}

QString captionOf(const QWidget *w)
{
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<const TextField *>(w))
        return e->text();
    return QString();
}

// Keeps just the horizontal bits, so a field set to right and vertically centred compares equal to
// Qt::AlignRight. Buttons give no flags, and controls() skips the comparison for their rows.
Qt::Alignment alignmentOf(const QWidget *w)
{
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->alignment() & Qt::AlignHorizontal_Mask;
    if (auto *e = qobject_cast<const TextField *>(w))
        return e->alignment() & Qt::AlignHorizontal_Mask;
    return {};
}

// The brightest channel decides, so strong colours do not count as ink: orange has red at 255, and
// pure blue has blue at 255.
bool isDark(QRgb c)
{
    return qMax(qRed(c), qMax(qGreen(c), qBlue(c))) < 110;
}

} // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void window();
    void controls_data();
    void controls();
    void longLabelWrapsOntoTwoLines();
    void lampLooks_data();
    void lampLooks();
    void lampsAtStart();
    void lampRepaintsOnlyOnChange_data();
    void lampRepaintsOnlyOnChange();
    void lampSizeFollowsTheStyle();
    void tabOrder();
    void textFieldShows_data();
    void textFieldShows();
};

void WindowLayoutTest::window()
{
    ReceiverFixture f;
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Ricevitore 300 bit/s con allarmi"));
    QCOMPARE(f.form->size(), QSize(612, 348));
    QCOMPARE(f.form->pos(), QPoint(134, 187));
    QCOMPARE(f.form->palette().color(QPalette::Window), orange);
    QVERIFY(f.form->autoFillBackground());
    // family() returns the name asked for, not the font the system found for it, so this holds on
    // machines without that font too.
    QCOMPARE(f.form->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(f.form->font().pointSizeF(), 13.8);
    QVERIFY(f.form->font().bold());
    // Direct children only, because geometry() is relative to the parent. The bound is tight:
    // Text9 ends at (240 + 8772) / 15, rounded to 601, and Option2 at (4440 + 372) / 15, rounded
    // to 321.
    for (QWidget *child : f.form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        QVERIFY2(QRect(0, 0, 601, 321).contains(child->geometry()),
                 qPrintable(child->objectName()));
}

void WindowLayoutTest::controls_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("orangeBackground");
    QTest::addColumn<bool>("blackText");

    const int centre = Qt::AlignHCenter, right = Qt::AlignRight, none = 0;
    // Values go in by column order, so a new column needs its place here too. An alignment of
    // none, and false for orangeBack or black, mean that controls() does not check that property,
    // not that it must be absent.
    auto row = [&](const QString &name, QRect r, const QString &caption, int align,
                   double points = 7.8, bool bold = false, bool orangeBack = false,
                   bool black = false) {
        QTest::newRow(qPrintable(name))
            << name << r << caption << align << points << bold << orangeBack << black;
    };
    row("Label12", fromTwips(4080, 120, 1212, 252), "Dati ricevuti", centre, 7.8, false, true);
    row("Text9", fromTwips(240, 480, 8772, 288), "", right);
    const int labelX[] = {120, 2400, 5040, 7320};
    const int fieldX[] = {840, 3120, 5760, 8040};
    // Two rows of four pairs: i % 4 picks the column and i < 4 the upper row. For i = 5 this is
    // Label6 at 2400, 1560 twips, which is pixel 160, 104, with Text6 beside it at pixel 208.
    for (int i = 0; i < 8; ++i) {
        const int top = i < 4 ? 960 : 1560;
        row(QStringLiteral("Label%1").arg(i + 1), fromTwips(labelX[i % 4], top, 612, 252),
            QStringLiteral("Dato %1").arg(i + 1), centre, 7.8, false, true);
        row(QStringLiteral("Text%1").arg(i + 1), fromTwips(fieldX[i % 4], top, 732, 288), "",
            right);
    }
    row("Command1", fromTwips(480, 2280, 1572, 492), "Blocca  la ricezione", none);
    row("Command2", fromTwips(4320, 2280, 1572, 492), "Ricevi i dati", none);
    row("Command3", fromTwips(7200, 2280, 1572, 492), "Esci", none);
    row("Label9", fromTwips(360, 3240, 1452, 252), "N° caratteri entrati", centre, 7.8, false,
        true);
    row("Text10", fromTwips(2040, 3240, 372, 288), "", right);
    row("Label10", fromTwips(2520, 3240, 1572, 372), "Carattere di controllo errato", centre,
        7.8, false, true);
    row("Text11", fromTwips(4200, 3240, 372, 288), "", right);
    row("Label11", fromTwips(960, 3720, 1692, 252), "Porta seriale del PC", centre, 7.8, false,
        true);
    row("Label21", fromTwips(4680, 3720, 2172, 372), "Allarmi", centre, 13.8, true, true);
    row("Option1", fromTwips(1080, 3960, 972, 372), "COM 1", none, 7.8, false, true, true);
    row("Option2", fromTwips(1080, 4440, 972, 372), "COM 2", none, 7.8, false, true, true);
    // Label13 to Label20 carry the digits 1 to 8. They start and step as the lamps in
    // lampsAtStart() do, so both loops must change together to keep each number above its lamp.
    for (int n = 1; n <= 8; ++n)
        row(QStringLiteral("Label%1").arg(12 + n), fromTwips(2640 + 840 * (n - 1), 4080, 252, 252),
            QString::number(n), centre, 9.6, true, true, true);
    // clang-format on
}

void WindowLayoutTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(int, alignment);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(bool, orangeBackground);
    QFETCH(bool, blackText);

    ReceiverFixture f;
    auto *w = f.form->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(captionOf(w), caption);
    if (alignment)
        QCOMPARE(int(alignmentOf(w)), alignment);
    QCOMPARE(w->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(w->font().pointSizeF(), points);
    QCOMPARE(w->font().bold(), bold);
    if (orangeBackground) {
        QVERIFY(w->autoFillBackground());
        QCOMPARE(w->palette().color(w->backgroundRole()), orange);
    }
    if (blackText)
        QCOMPARE(w->palette().color(w->foregroundRole()), QColor(Qt::black));
    if (auto *e = qobject_cast<TextField *>(w)) {
        // System window colours, editable.
        QCOMPARE(e->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
        QVERIFY(!e->isReadOnly());
    }
    if (auto *b = qobject_cast<QPushButton *>(w))
        QCOMPARE(b->palette().color(QPalette::Button),
                 QApplication::palette().color(QPalette::Button));
    // Every caption shows whole: it fits its box on one line, or two for the wrapping label.
    if (!caption.isEmpty()) {
        const QFontMetrics m(w->font());
        const int lines = name == "Label10" ? 2 : 1;
        // The measuring box has the widget's width but 1000 pixels of height, so the text wraps as
        // it would in the widget while its full height is still seen.
        const QRect needed = m.boundingRect(QRect(0, 0, w->width(), 1000),
                                            Qt::TextWordWrap | Qt::AlignHCenter, caption);
        QVERIFY2(needed.width() <= w->width(), qPrintable(caption));
        QCOMPARE(needed.height() / m.lineSpacing(), lines);
        QVERIFY2(needed.height() <= w->height() + 1, qPrintable(caption));
    }
}

void WindowLayoutTest::longLabelWrapsOntoTwoLines()
{
    ReceiverFixture f;
    auto *label = f.form->findChild<QLabel *>(QStringLiteral("Label10"));
    QVERIFY(label);
    const QImage image = label->grab().toImage();
    const int line = label->fontMetrics().lineSpacing();
    QVERIFY(2 * line <= image.height() + 2);
    // Returns the number of dark pixels in the rows from `from` up to but not including `to`, not
    // a number of rows. The checks ask for more than 20, so a few stray pixels do not pass for
    // text.
    auto inkedRows = [&](int from, int to) {
        int n = 0;
        for (int y = from; y < qMin(to, image.height()); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += isDark(image.pixel(x, y));
        return n;
    };
    // Ink on both lines as drawn, not only a label that would wrap if asked.
    QVERIFY(inkedRows(0, line) > 20);
    QVERIFY(inkedRows(line, 2 * line) > 20);
}

void WindowLayoutTest::lampLooks_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<bool>("fillSolid");
    QTest::addColumn<bool>("backOpaque");
    QTest::addColumn<bool>("outline");
    QTest::addColumn<QColor>("centre");

    // Must stay equal to the colours lampLooks() gives the lamp and its paper. Back and fill
    // differ, so the row with both switched on shows which one wins.
    const QColor back(0, 0, 255), fill(255, 0, 0), paper(Qt::white);
    QTest::newRow("both transparent, outline") << false << false << true << paper;
    QTest::newRow("both transparent, no outline") << false << false << false << paper;
    QTest::newRow("back opaque shows back") << false << true << true << back;
    QTest::newRow("fill solid shows fill") << true << false << true << fill;
    QTest::newRow("fill solid wins over back") << true << true << true << fill;
    QTest::newRow("back opaque, no outline") << false << true << false << back;
    // clang-format on
}

void WindowLayoutTest::lampLooks()
{
    QFETCH(bool, fillSolid);
    QFETCH(bool, backOpaque);
    QFETCH(bool, outline);
    QFETCH(QColor, centre);

    Lamp lamp;
    lamp.resize(40, 40);
    lamp.setBackColor(QColor(0, 0, 255));
    lamp.setFillColor(QColor(255, 0, 0));
    // An empty optional means no outline. An optional holding a default QColor is something else,
    // the window-text colour, as lampsAtStart() shows.
    lamp.setOutlineColor(outline ? std::optional<QColor>(Qt::black) : std::nullopt);
    lamp.setFillSolid(fillSolid);
    lamp.setBackOpaque(backOpaque);

    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    // DrawChildren without DrawWindowBackground keeps the widget's own background off the image,
    // so places the lamp leaves unpainted stay white, as the transparent rows expect.
    lamp.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QCOMPARE(QColor(image.pixel(20, 20)), centre);
    // The leftmost point of the circle, and a corner outside it.
    QCOMPARE(isDark(image.pixel(0, 20)), outline);
    QCOMPARE(QColor(image.pixel(1, 1)), QColor(Qt::white));
}

void WindowLayoutTest::lampsAtStart()
{
    ReceiverFixture f;
    Lamp *port = f.form->Shape1;
    QCOMPARE(port->geometry(), fromTwips(2760, 2160, 732, 732));
    QCOMPARE(port->backColor(), QColor(255, 0, 0));
    QCOMPARE(port->fillColor(), QColor(0, 192, 0));
    QVERIFY(!port->outlineColor().has_value());
    QCOMPARE(port->shownColor(), QColor(255, 0, 0));

    const auto alarms = f.form->alarmLamps();
    // Index n stands for Shape3 to Shape10. The lamps are 17 pixels square and 56 apart: n = 1
    // gives 3480 twips, pixel 232.
    for (int n = 0; n < 8; ++n) {
        Lamp *lamp = alarms[n];
        QCOMPARE(lamp->objectName(), QStringLiteral("Shape%1").arg(n + 3));
        QCOMPARE(lamp->geometry(), fromTwips(2640 + 840 * n, 4440, 252, 252));
        QCOMPARE(lamp->backColor(), QColor(0, 0, 255));
        QCOMPARE(lamp->fillColor(), QColor(255, 0, 0));
        QVERIFY(!lamp->fillSolid());
        QVERIFY(!lamp->backOpaque());
        // Must come before the dereferences below, since QVERIFY leaves the slot when the optional
        // is empty.
        QVERIFY(lamp->outlineColor().has_value());
        // Black on the first; the window-text colour, whatever the theme, on the others.
        QCOMPARE(lamp->outlineColor()->isValid(), n == 0);
        if (n == 0)
            QCOMPARE(*lamp->outlineColor(), QColor(Qt::black));
    }
}

void WindowLayoutTest::lampRepaintsOnlyOnChange_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("setter");
    QTest::addColumn<bool>("same"); // set to the value the lamp has already
    // Each name picks a branch in the test by its text. A name without a branch there would call
    // no setter, and its changed row would fail because only the marker gets painted.
    for (const char *setter : {"backColor", "fillColor", "outlineColor", "noOutline",
                               "outlineFollowsWindowText", "fillSolid", "backOpaque"}) {
        QTest::addRow("%s unchanged", setter) << setter << true;
        QTest::addRow("%s changed", setter) << setter << false;
    }
    // clang-format on
}

// Every paint of a lamp costs a frame on the screen: a setter that changes nothing paints
// nothing; one that changes something paints once.
void WindowLayoutTest::lampRepaintsOnlyOnChange()
{
    QFETCH(QString, setter);
    QFETCH(bool, same);
    const QColor blue(0, 0, 255), red(255, 0, 0), green(0, 192, 0);
    Lamp lamp;
    lamp.resize(40, 40);
    lamp.setBackColor(blue);
    lamp.setFillColor(red);
    // The starting outline depends on the setter under test, so that the later call either repeats
    // it or alters it. setOutlineFollowsWindowText() takes no value, so its unchanged row has to
    // start from an invalid colour.
    if (setter == u"noOutline")
        lamp.setOutlineColor(same ? std::nullopt : std::optional<QColor>(Qt::black));
    else if (setter == u"outlineFollowsWindowText")
        lamp.setOutlineColor(same ? QColor() : QColor(Qt::black));
    else
        lamp.setOutlineColor(QColor(Qt::black));
    lamp.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lamp));
    // The paints the lamp gets and what each covers. A marker update of one pixel is painted
    // after anything asked before it, in the same paint where both wait: a paint of exactly
    // the marker's pixel says nothing else was waiting.
    struct PaintRecorder : QObject {
        QList<QRegion> regions;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                regions.append(static_cast<QPaintEvent *>(e)->region());
            return false;
        }
    } recorder;
    lamp.installEventFilter(&recorder);
    const QRegion marker(0, 0, 1, 1);
    // update() only queues a paint, so the count is taken first and the event loop runs until it
    // grows, for at most 5 seconds. False means that no paint came.
    auto paintMarker = [&] {
        const qsizetype before = recorder.regions.size();
        lamp.update(marker.boundingRect());
        return QTest::qWaitFor([&] { return recorder.regions.size() > before; }, 5000);
    };
    // The paints of the showing are over once a marker is painted alone.
    QTRY_VERIFY_WITH_TIMEOUT(
        (recorder.regions.clear(), paintMarker()) && recorder.regions == QList<QRegion>{marker},
        5000);

    recorder.regions.clear();
    // An unchanged row passes the value set at the top of the test. For fillSolid and backOpaque
    // that value is false, which relies on a new Lamp having both off.
    if (setter == u"backColor")
        lamp.setBackColor(same ? blue : green);
    else if (setter == u"fillColor")
        lamp.setFillColor(same ? red : green);
    else if (setter == u"outlineColor")
        lamp.setOutlineColor(same ? QColor(Qt::black) : green);
    else if (setter == u"noOutline")
        lamp.setOutlineColor(std::nullopt);
    else if (setter == u"outlineFollowsWindowText")
        lamp.setOutlineFollowsWindowText();
    else if (setter == u"fillSolid")
        lamp.setFillSolid(!same);
    else if (setter == u"backOpaque")
        lamp.setBackOpaque(!same);
    // The event loop has not run since the setter, so a pending repaint of the lamp merges with
    // the marker into one paint. A change gives one region holding the whole 40 by 40 square; no
    // change gives the marker's single pixel.
    QVERIFY(paintMarker());
    if (same) {
        QCOMPARE(recorder.regions, QList<QRegion>{marker});
    } else {
        QCOMPARE(recorder.regions.size(), 1);
        QVERIFY(recorder.regions.constFirst().contains(lamp.rect()));
    }
}

// Placed by a layout, a lamp takes a small icon's size of its style, and no less than its check
// box indicator; a square, so that the circle fills it.
void WindowLayoutTest::lampSizeFollowsTheStyle()
{
    struct LargerIcons : QProxyStyle {
        int pixelMetric(PixelMetric metric, const QStyleOption *option,
                        const QWidget *widget) const override
        {
            if (metric == PM_SmallIconSize)
                return 40;
            // Width and height differ, so the expected 20 by 20 minimum shows that the smaller one
            // sets the side of the square.
            if (metric == PM_IndicatorWidth)
                return 22;
            if (metric == PM_IndicatorHeight)
                return 20;
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    };
    LargerIcons style; // outlives the lamp that uses it
    Lamp lamp;
    const QSize plain = lamp.sizeHint();
    QVERIFY(!plain.isEmpty());
    QCOMPARE(plain.width(), plain.height());
    QVERIFY(lamp.minimumSizeHint().width() <= plain.width());

    lamp.setStyle(&style);
    QCOMPARE(lamp.sizeHint(), QSize(40, 40));
    QCOMPARE(lamp.minimumSizeHint(), QSize(20, 20));
}

// The control the operator sees focused: a text field is focused through its editor.
QString focusedControl()
{
    QWidget *w = QApplication::focusWidget();
    if (w && qobject_cast<TextField *>(w->parentWidget()))
        w = w->parentWidget();
    return w ? w->objectName() : QString();
}

void WindowLayoutTest::tabOrder()
{
    ReceiverFixture f;
    f.form->show();
    f.form->activateWindow();
    // Focus is given only in an active window, so the checks and key presses below must wait for
    // this.
    QVERIFY(QTest::qWaitForWindowActive(f.form));
    QCOMPARE(focusedControl(), QStringLiteral("Text1"));
    QVERIFY(f.form->Text1->hasFocus());

    // The option buttons follow each other in the chain; as one exclusive group they are one
    // tab stop, the checked button's.
    QWidget *afterOption1 = f.form->Option1->nextInFocusChain();
    // The focus chain also links widgets that Tab skips, such as labels, so the walk goes on to
    // the first one that takes Tab.
    while (!(afterOption1->focusPolicy() & Qt::TabFocus))
        afterOption1 = afterOption1->nextInFocusChain();
    QCOMPARE(afterOption1, static_cast<QWidget *>(f.form->Option2));

    // Tab walks the chain as the operator sees it, and comes back round to the start.
    QStringList chain{focusedControl()};
    // There are 15 stops: Text1 to Text9, three commands, Text10, Text11 and Option1. Fifteen
    // presses give 16 entries, the last one Text1 again. Option2 is missing because it is not the
    // checked button.
    for (int i = 0; i < 15; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain << focusedControl();
    }
    QCOMPARE(chain, QStringList({"Text1", "Text2", "Text3", "Text4", "Text5", "Text6", "Text7",
                                 "Text8", "Text9", "Command1", "Command2", "Command3", "Text10",
                                 "Text11", "Option1", "Text1"}));
    // Back-tab walks it the other way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(focusedControl(), QStringLiteral("Option1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(focusedControl(), QStringLiteral("Text11"));

    for (QLabel *l : f.form->findChildren<QLabel *>())
        QCOMPARE(l->focusPolicy(), Qt::NoFocus);
    for (Lamp *l : f.form->findChildren<Lamp *>())
        QCOMPARE(l->focusPolicy(), Qt::NoFocus);
}

void WindowLayoutTest::textFieldShows_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("leftInked");
    QTest::addColumn<bool>("rightInked");

    // The numbers suit the 300-pixel field. Even at a pixel each, 2000 spaces overflow it, while
    // 16 letters starting at the left must stop before column 200, so a letter may be about 12
    // pixels wide at most.
    const QString wide(16, u'M'), blank(2000, u' ');
    QTest::newRow("a long text shows its start") << wide + blank << true << false;
    QTest::newRow("a long text does not show its end") << blank + wide << false << false;
    QTest::newRow("a short text is right-aligned") << QStringLiteral("42.0") << false << true;
    QTest::newRow("a long text that fits is right-aligned")
        << QString(60, u' ') + QStringLiteral("MM") << false << true;
    // clang-format on
}

void WindowLayoutTest::textFieldShows()
{
    QFETCH(QString, text);
    QFETCH(bool, leftInked);
    QFETCH(bool, rightInked);

    TextField field;
    field.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field.resize(300, 20);
    field.setText(text);
    // Set after the text, so that the start of a long text is in view whatever cursor place
    // setText() leaves.
    field.setCursorPosition(0);
    const QImage image = field.grab().toImage();
    // Rows within 4 pixels of the top and bottom are left out, as the calls below leave out 4
    // columns at each side, so the field's frame is not taken for text.
    auto inked = [&](int from, int to) {
        int n = 0;
        for (int x = from; x < to; ++x)
            for (int y = 4; y < image.height() - 4; ++y)
                n += isDark(image.pixel(x, y));
        return n > 20;
    };
    QCOMPARE(inked(4, 100), leftInked);
    QCOMPARE(inked(200, 296), rightInked);
}

QTEST_MAIN(WindowLayoutTest)
#include "tst_window_layout.moc"
