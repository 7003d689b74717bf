// "Andamento": the window over a trend history, on the offscreen platform.

#include "end_after.h"
#include "receiver_fixture.h"
#include "sample_record.h"
#include "watchdog.h"

#include "acquisition/frame_encoder.h"
#include "app/program.h"
#include "app/trend_commands.h"
#include "outlets/csv_record.h"
#include "trend/alarm_strip.h"
#include "trend/record_tail.h"
#include "trend/trend_chart_view.h"
#include "trend/trend_history.h"
#include "trend/trend_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>
#include <QXmlStreamReader>

namespace {

constexpr qint64 second = 1000;
constexpr qint64 minute = 60 * second;

// Frame `seq` at `msecs` with readings `codes` (all eight the same where one is given) and
// alarm codes `alarms` (eight characters).
FrameRecord frame(qint64 seq, qint64 msecs, std::array<int, 8> codes = {},
                  const QByteArray &alarms = "xxxxxxxx")
{
    FrameRecord record = sampleRecord(seq);
    record.time = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    record.codes = codes;
    for (int n = 0; n < 8; ++n)
        record.alarms[size_t(n)] = alarms[n];
    return record;
}

// A history of `count` frames `spacing` apart, the last one at `last`, readings moving.
void fill(TrendHistory &history, qint64 last, int count, qint64 spacing)
{
    for (int i = 0; i < count; ++i) {
        std::array<int, 8> codes{};
        for (int n = 0; n < 8; ++n)
            codes[size_t(n)] = (i * 3 + n * 20) % 256;
        history.put(frame(i + 1, last - (count - 1 - i) * spacing, codes));
    }
}

qint64 newestOf(const TrendHistory &history)
{
    return history.ring().msecsAt(history.ring().size() - 1);
}

// The window, shown and laid out, over `history`.
struct ShownWindow {
    explicit ShownWindow(TrendHistory &history) : window(history)
    {
        window.resize(900, 560);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        QCoreApplication::processEvents();
    }
    [[nodiscard]] QWidget *viewport() const { return window.chartView()->viewport(); }
    // A point of the plot area, `fraction` of the way across, in the viewport.
    [[nodiscard]] QPoint inPlot(double fraction) const
    {
        const QRectF plot = window.chart()->plotArea();
        return window.chartView()->mapFromScene(plot.left() + plot.width() * fraction,
                                                plot.center().y());
    }
    TrendWindow window;
};

// The text item of the legend entry named `name`, in the chart's scene: one that shows it, or
// that shows it cut short and whole in its tooltip.
QGraphicsTextItem *legendText(TrendWindow &window, const QString &name)
{
    for (QGraphicsItem *item : window.chartView()->scene()->items())
        if (auto *text = dynamic_cast<QGraphicsTextItem *>(item);
            text && (text->toPlainText() == name ||
                     (text->toolTip() == name && text->toPlainText().endsWith(u"...") &&
                      name.startsWith(text->toPlainText().chopped(3)))))
            return text;
    return nullptr;
}

QLegendMarker *markerOf(TrendWindow &window, int n)
{
    return window.chart()->legend()->markers(window.series(n)).value(0);
}

// Counts the paints of each top-level window of the process, children's paints included.
struct PaintCount final : QObject {
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto *widget = qobject_cast<QWidget *>(watched))
                ++paints[widget->window()->metaObject()->className()];
        return false;
    }
    QHash<QByteArray, int> paints;
};

// A plant's labels: a unit and a range from zero, a reversed range, an offset one, no unit,
// a percent reading with a name, texts a CSV field must quote, and one left as it comes.
ChannelLabels plantLabels()
{
    ChannelLabels labels = ChannelLabels::defaults();
    labels.readings = {{
        {QStringLiteral("Temperatura forno"), QStringLiteral("°C"), 0, 400},
        {QStringLiteral("Livello vasca"), QStringLiteral("cm"), 250, 0},
        {QStringLiteral("Pressione"), QStringLiteral("bar"), 20, 120},
        {QStringLiteral("Giri"), QString(), 0, 3000},
        {QStringLiteral("Umidità"), QStringLiteral("%"), 0, 100},
        {QStringLiteral("Portata, linea 2"), QStringLiteral("m³/h"), 0, 10},
        {QStringLiteral("Nome \"vecchio\""), QStringLiteral("x"), -50, 50},
        labels.readings[7],
    }};
    labels.alarms[0] = QStringLiteral("Porta aperta");
    labels.alarms[2] = QStringLiteral("Livello alto");
    return labels;
}

// Codes that put each line of plantLabels() well apart from the others: 50.2 %, 25.1 %,
// 74.9 %, 100 %, 7.8 %, 90.2 %, 3.9 %, 15.7 %.
constexpr std::array<int, 8> apartCodes{128, 64, 191, 255, 20, 230, 10, 40};

// Frames two minutes apart round 14:03:12 local time, some 25 pixels on the span of an hour,
// each line at one code of apartCodes.
struct PointedHistory {
    PointedHistory()
    {
        for (int i = -8; i <= 8; ++i)
            history.put(frame(i + 9, at + i * 2 * minute, apartCodes));
    }
    const qint64 at = QDateTime(QDate(2026, 3, 10), QTime(14, 3, 12)).toMSecsSinceEpoch();
    TrendHistory history;
};

// The operator's locale, Italian, while the test runs.
struct ItalianLocale {
    ItalianLocale() { QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy)); }
    ~ItalianLocale() { QLocale::setDefault(QLocale::c()); }
    ItalianLocale(const ItalianLocale &) = delete;
    ItalianLocale &operator=(const ItalianLocale &) = delete;
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TrendWindowTest : public QObject {
    Q_OBJECT

private slots:
    void onePointPerDecode();
    void linesHoldTheReadingsAsNumbers();
    void legendShowsAndHidesItsLines();
    void spans_data();
    void spans();
    void zoomOrPanStopsFollowing_data();
    void zoomOrPanStopsFollowing();
    void alarmBandsFromTheCodes();
    void legendAndStripNameThePlantsWords_data();
    void legendAndStripNameThePlantsWords();
    void tooltipGivesTheScaledReading_data();
    void tooltipGivesTheScaledReading();
    void tooltipOnlyOverALineShown();
    void unreadRowsAreShown();
    void closedWindowDoesNothingPerFrame();
    void exportedCsvIsTheRecordsRowsOfTheSpan();
    void exportedCsvGivesTheScaledReadings();
    void exportedPictures_data();
    void exportedPictures();
    void exportTarget_data();
    void exportTarget();
    void exportFailureIsToldInItalian();
    void exportFileName_data();
    void exportFileName();
    void exportNameFollowsTheType_data();
    void exportNameFollowsTheType();
    void exportProposesItsName();
    void placedBesideTheMainWindow_data();
    void placedBesideTheMainWindow();
    void windowsPaintBeforeTheRecordIsRead();
};

// The program decodes frames from its link; each decode is one frame in the trend, with the
// readings the panel showed.
void TrendWindowTest::onePointPerDecode()
{
    ReceiverFixture f;
    QByteArray stream;
    std::vector<FrameContent> sent;
    for (int k = 0; k < 6; ++k) {
        FrameContent content;
        for (int n = 0; n < 8; ++n)
            content.fieldCodes[size_t(n)] = quint8(k == 0 ? 0 : 70 + 10 * k + n);
        sent.push_back(content);
        stream += encodeFrame(content);
    }
    f.feedRepeated(QString::fromLatin1(stream));
    TrendHistory history;
    f.receiver->addOutlet(&history);
    QStringList panel;
    // Read after each decode: the panel's reading of field 3.
    struct Panel final : FrameOutlet {
        Form1 *form = nullptr;
        QStringList *texts = nullptr;
        void put(const FrameRecord &) override { *texts << form->Text3->text(); }
    } shown;
    shown.form = f.form;
    shown.texts = &panel;
    f.receiver->addOutlet(&shown);
    EndAfter end(*f.receiver, 9);
    f.receiver->addOutlet(&end);
    Watchdog watchdog(*f.receiver, 20000);
    f.form->Command2->click();

    QCOMPARE(f.receiver->exitCode(), 0);
    const TrendRing &ring = history.ring();
    QCOMPARE(ring.size(), 9);
    for (qsizetype i = 0; i < ring.size(); ++i) {
        QCOMPARE(ring.at(i).seq, i + 1);
        // The number is the one the panel showed.
        QCOMPARE(TrendRing::percent(ring.at(i).codes[2]), panel[i].toFloat());
        if (i > 0)
            QVERIFY(ring.msecsAt(i) >= ring.msecsAt(i - 1));
    }
}

// Frames a minute apart on a 1 h span: each is a point of each line, at its time, its reading
// in percent.
void TrendWindowTest::linesHoldTheReadingsAsNumbers()
{
    TrendHistory history;
    const qint64 last = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 30; ++i)
        history.put(frame(i + 1, last - (29 - i) * minute, {0, 1, 2, 51, 128, 255, 10, i}));
    ShownWindow shown(history);
    shown.window.refreshNow();
    const std::array<double, 7> percents{0.0, 0.0, 0.8, 20.0, 50.2, 100.0, 3.9};
    for (int n = 0; n < 8; ++n) {
        const QList<QPointF> points = shown.window.series(n)->points();
        QCOMPARE(points.size(), 30);
        for (int i = 0; i < 30; ++i) {
            QCOMPARE(qint64(points[i].x()), last - (29 - i) * minute);
            const double expected = n < 7 ? percents[size_t(n)] : TrendRing::percent(quint8(i));
            QCOMPARE(float(points[i].y()), float(expected));
        }
    }
}

// A click on a legend entry hides its line and dims the entry, which stays; a second click
// shows the line again.
void TrendWindowTest::legendShowsAndHidesItsLines()
{
    TrendHistory history;
    fill(history, QDateTime::currentMSecsSinceEpoch(), 100, 10 * second);
    ShownWindow shown(history);
    TrendWindow &window = shown.window;
    for (int n = 0; n < 8; ++n) {
        QVERIFY(markerOf(window, n));
        QCOMPARE(markerOf(window, n)->label(), QStringLiteral("Dato %1").arg(n + 1));
    }

    auto clickEntry = [&](int n) {
        QGraphicsTextItem *text = legendText(window, QStringLiteral("Dato %1").arg(n + 1));
        QVERIFY(text);
        const QPoint at = window.chartView()->mapFromScene(text->sceneBoundingRect().center());
        QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    };
    clickEntry(2);
    QVERIFY(!window.series(2)->isVisible());
    QVERIFY(markerOf(window, 2)->isVisible());
    QVERIFY(markerOf(window, 2)->labelBrush().color().alphaF() < 0.5);
    for (int n : {0, 1, 3, 7})
        QVERIFY(window.series(n)->isVisible());
    // The axis does not move for it.
    const qint64 from = window.rangeFrom();
    clickEntry(2);
    QVERIFY(window.series(2)->isVisible());
    QCOMPARE(markerOf(window, 2)->labelBrush().color().alphaF(), 1.0);
    QCOMPARE(window.rangeFrom(), from);
    // A line shown again has its points of the range.
    window.refreshNow();
    QVERIFY(!window.series(2)->points().isEmpty());
}

void TrendWindowTest::spans_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("seconds");
    QTest::newRow("10 min") << 0 << "10 min" << 600;
    QTest::newRow("1 h") << 1 << "1 h" << 3600;
    QTest::newRow("8 h") << 2 << "8 h" << 8 * 3600;
    QTest::newRow("24 h") << 3 << "24 h" << 24 * 3600;
}

// Each span shows that much time up to the newest frame, and its lines only the frames in it
// (with one on each side).
void TrendWindowTest::spans()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, seconds);
    TrendHistory history;
    fill(history, QDateTime::currentMSecsSinceEpoch(), 25 * 60, minute);
    ShownWindow shown(history);
    TrendWindow &window = shown.window;
    auto *choice = window.findChild<QComboBox *>(QStringLiteral("spanChoice"));
    QVERIFY(choice);
    // From another span, as the operator picks one.
    choice->setCurrentIndex((index + 1) % 4);
    choice->setCurrentIndex(index);
    QCOMPARE(choice->currentText(), name);
    QCOMPARE(window.span(), seconds);
    QVERIFY(window.isFollowing());
    QCOMPARE(window.rangeTo() - window.rangeFrom(), qint64(seconds) * 1000);
    const qint64 newest = newestOf(history);
    // The range moves on by a column of the lines, two pixels.
    const qint64 column = qint64(seconds) * 1000 / (int(window.chart()->plotArea().width()) / 2);
    QVERIFY(window.rangeTo() > newest && window.rangeTo() <= newest + column + 1);
    window.refreshNow();
    const QList<QPointF> points = window.series(0)->points();
    const qsizetype inRange =
        history.ring().upperBound(window.rangeTo()) - history.ring().lowerBound(window.rangeFrom());
    QVERIFY(points.size() >= std::min<qsizetype>(inRange, 2));
    QVERIFY(points.size() <= inRange + 2);
    QVERIFY(points.size() <= 2 * int(window.chart()->plotArea().width()) + 2);
    for (qsizetype i = 1; i + 1 < points.size(); ++i)
        QVERIFY(points[i].x() >= double(window.rangeFrom()) &&
                points[i].x() <= double(window.rangeTo()));
}

void TrendWindowTest::zoomOrPanStopsFollowing_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::newRow("the wheel") << "wheel";
    QTest::newRow("a rubber band") << "band";
    QTest::newRow("a drag with the middle button") << "middle";
    QTest::newRow("a drag with Shift") << "shift";
    QTest::newRow("the right button") << "right";
}

// Following, the range moves with each new frame; after the operator's zoom or pan it stays
// where the operator put it, new frames or not, until "Ultimi dati".
void TrendWindowTest::zoomOrPanStopsFollowing()
{
    QFETCH(QString, gesture);
    TrendHistory history;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    fill(history, start, 600, 6 * second);
    ShownWindow shown(history);
    TrendWindow &window = shown.window;
    window.setSpan(3600);
    auto *latest = window.findChild<QPushButton *>(QStringLiteral("latestButton"));
    QVERIFY(latest);
    QVERIFY(window.isFollowing());
    QVERIFY(!latest->isEnabled());

    // Following: a frame five minutes on moves the range with it.
    history.put(frame(601, start + 5 * minute));
    QVERIFY(window.rangeTo() > start + 5 * minute);
    const qint64 followedFrom = window.rangeFrom(), followedTo = window.rangeTo();

    QWidget *viewport = shown.viewport();
    if (gesture == u"wheel") {
        const QPoint at = shown.inPlot(0.5);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    } else if (gesture == u"band") {
        QTest::mousePress(viewport, Qt::LeftButton, {}, shown.inPlot(0.2));
        QTest::mouseMove(viewport, shown.inPlot(0.5));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, shown.inPlot(0.6));
    } else if (gesture == u"middle" || gesture == u"shift") {
        const Qt::MouseButton button = gesture == u"middle" ? Qt::MiddleButton : Qt::LeftButton;
        const Qt::KeyboardModifiers keys = gesture == u"shift" ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::mousePress(viewport, button, keys, shown.inPlot(0.6));
        QTest::mouseMove(viewport, shown.inPlot(0.7));
        QTest::mouseMove(viewport, shown.inPlot(0.8));
        QTest::mouseRelease(viewport, button, keys, shown.inPlot(0.8));
    } else {
        QTest::mouseClick(viewport, Qt::RightButton, {}, shown.inPlot(0.5));
    }
    QCoreApplication::processEvents();
    QVERIFY(!window.isFollowing());
    QVERIFY(latest->isEnabled());
    const qint64 zoomedFrom = window.rangeFrom(), zoomedTo = window.rangeTo();
    QVERIFY(zoomedFrom != followedFrom || zoomedTo != followedTo);
    if (gesture == u"middle" || gesture == u"shift")
        // Dragged to the right: earlier times come into view, the width stays.
        QVERIFY(zoomedTo < followedTo);
    else if (gesture == u"right")
        QVERIFY(zoomedTo - zoomedFrom > followedTo - followedFrom);
    else
        QVERIFY(zoomedTo - zoomedFrom < followedTo - followedFrom);
    // The readings' axis keeps 0 to 100.
    auto *values = window.chart()->axes(Qt::Vertical).first();
    QCOMPARE(qobject_cast<QValueAxis *>(values)->min(), 0.0);
    QCOMPARE(qobject_cast<QValueAxis *>(values)->max(), 100.0);

    history.put(frame(602, start + 10 * minute));
    QCoreApplication::processEvents();
    QCOMPARE(window.rangeFrom(), zoomedFrom);
    QCOMPARE(window.rangeTo(), zoomedTo);

    latest->click();
    QVERIFY(window.isFollowing());
    QVERIFY(!latest->isEnabled());
    QCOMPARE(window.rangeTo() - window.rangeFrom(), qint64(3600) * 1000);
    QVERIFY(window.rangeTo() > start + 10 * minute);
    history.put(frame(603, start + 20 * minute));
    QVERIFY(window.rangeTo() > start + 20 * minute);
}

// Lamp 1 lit by the third frame and put out by the sixth, lamp 2 lit from the first to the
// last, lamp 3 never; the strip has those intervals at those frames' times.
void TrendWindowTest::alarmBandsFromTheCodes()
{
    TrendHistory history;
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 10 * minute;
    // Lamp 3 lights at 1 min and keeps blinking through codes that are neither "n" nor "x".
    const QList<QByteArray> codes{"xnxxxxxx", "xnnxxxxx", "nnoxxxxx", "onoxxxxx",
                                  "nnoxxxxx", "xoxxxxxx", "xnxxxxxx"};
    for (int i = 0; i < codes.size(); ++i)
        history.put(frame(i + 1, t0 + i * minute, {}, codes[i]));
    ShownWindow shown(history);
    shown.window.setSpan(3600);
    shown.window.refreshNow();
    AlarmStrip *strip = shown.window.alarmStrip();
    QCOMPARE(strip->bands(0), (QList<AlarmBand>{{t0 + 2 * minute, t0 + 5 * minute}}));
    QCOMPARE(strip->bands(1), (QList<AlarmBand>{{t0, t0 + 6 * minute}}));
    QCOMPARE(strip->bands(2), (QList<AlarmBand>{{t0 + minute, t0 + 5 * minute}}));

    // Seen from a range that starts while lamp 1 is lit: the band runs from before it.
    shown.window.showTimeRange(t0 + 3 * minute + 30 * second, t0 + 7 * minute);
    shown.window.refreshNow();
    QCOMPARE(strip->bands(0), (QList<AlarmBand>{{t0 + 3 * minute, t0 + 5 * minute}}));
    // Lamp 3 before the range: an "o", and the "n" before it still holds.
    QCOMPARE(strip->bands(2), (QList<AlarmBand>{{t0 + 3 * minute, t0 + 5 * minute}}));

    // The band is painted where the chart has those times, in lamp 1's row.
    const QRect row = strip->rowRect(0);
    const QImage picture = strip->grab().toImage();
    const int inside = row.left() + row.width() * 2 / 7;  // 4.5 min: lit
    const int outside = row.left() + row.width() * 6 / 7; // 6.5 min: out
    QCOMPARE(picture.pixelColor(inside, row.center().y()), QColor(255, 0, 0));
    QVERIFY(picture.pixelColor(outside, row.center().y()) != QColor(255, 0, 0));
}

// The legend names each line by its reading, with its unit where the axis's percent is not
// it; the strip's rows name their alarms, to the pointer and to a screen reader. Labels set on
// the open window show at once.
void TrendWindowTest::legendAndStripNameThePlantsWords_data()
{
    QTest::addColumn<bool>("plant");
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<QStringList>("legend");
    QTest::addColumn<QStringList>("alarms");

    const QStringList defaultLegend{"Dato 1", "Dato 2", "Dato 3", "Dato 4",
                                    "Dato 5", "Dato 6", "Dato 7", "Dato 8"};
    const QStringList defaultAlarms{"Allarme 1", "Allarme 2", "Allarme 3", "Allarme 4",
                                    "Allarme 5", "Allarme 6", "Allarme 7", "Allarme 8"};
    const QStringList plantLegend{
        "Temperatura forno (°C)",  "Livello vasca (cm)",   "Pressione (bar)", "Giri", "Umidità",
        "Portata, linea 2 (m³/h)", "Nome \"vecchio\" (x)", "Dato 8"};
    const QStringList plantAlarms{"Porta aperta", "Allarme 2", "Livello alto", "Allarme 4",
                                  "Allarme 5",    "Allarme 6", "Allarme 7",    "Allarme 8"};
    QTest::newRow("defaults") << false << false << defaultLegend << defaultAlarms;
    QTest::newRow("plant's labels") << true << false << plantLegend << plantAlarms;
    QTest::newRow("plant's labels on the open window")
        << true << true << plantLegend << plantAlarms;
}

void TrendWindowTest::legendAndStripNameThePlantsWords()
{
    QFETCH(bool, plant);
    QFETCH(bool, whileOpen);
    QFETCH(QStringList, legend);
    QFETCH(QStringList, alarms);

    TrendHistory history;
    fill(history, QDateTime::currentMSecsSinceEpoch(), 60, 10 * second);
    TrendWindow window(history);
    if (plant && !whileOpen)
        window.setLabels(plantLabels());
    window.resize(900, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (whileOpen) {
        QVERIFY(legendText(window, QStringLiteral("Dato 1")));
        window.setLabels(plantLabels());
    }

    for (int n = 0; n < 8; ++n) {
        QCOMPARE(window.series(n)->name(), legend[n]);
        QCOMPARE(markerOf(window, n)->label(), legend[n]);
        // As drawn: whole, or cut short and whole in its tooltip.
        QTRY_VERIFY2(legendText(window, legend[n]), qPrintable(legend[n]));
    }
    if (plant)
        QVERIFY(!legendText(window, QStringLiteral("Dato 1")));

    AlarmStrip *strip = window.alarmStrip();
    QCOMPARE(strip->accessibleDescription(),
             QStringLiteral("%1: 0, %2: 0, %3: 0, %4: 0, %5: 0, %6: 0, %7: 0, %8: 0")
                 .arg(alarms[0], alarms[1], alarms[2], alarms[3], alarms[4], alarms[5], alarms[6],
                      alarms[7]));
    for (int lamp : {0, 1, 2}) {
        const QPoint at = strip->rowRect(lamp).center();
        QHelpEvent help(QEvent::ToolTip, at, strip->mapToGlobal(at));
        QCoreApplication::sendEvent(strip, &help);
        QTRY_COMPARE(QToolTip::text(), alarms[lamp]);
    }
}

// The pointer on a line: the reading of the frame under it on its own scale, in the
// operator's decimals, its percentage where that is not the same, and the frame's time.
void TrendWindowTest::tooltipGivesTheScaledReading_data()
{
    QTest::addColumn<bool>("plant");
    QTest::addColumn<int>("line");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("unit and range from zero")
        << true << 0 << 50.2 << "Temperatura forno: 200,8 °C (50,2 %) — 14:03:12";
    QTest::newRow("reversed range")
        << true << 1 << 25.1 << "Livello vasca: 187,3 cm (25,1 %) — 14:03:12";
    QTest::newRow("offset range") << true << 2 << 74.9 << "Pressione: 94,9 bar (74,9 %) — 14:03:12";
    QTest::newRow("no unit") << true << 3 << 100.0 << "Giri: 3000 (100,0 %) — 14:03:12";
    QTest::newRow("named percent") << true << 4 << 7.8 << "Umidità: 7,8 % — 14:03:12";
    QTest::newRow("two decimals") << true << 5 << 90.2
                                  << "Portata, linea 2: 9,02 m³/h (90,2 %) — 14:03:12";
    QTest::newRow("below zero") << true << 6 << 3.9
                                << "Nome \"vecchio\": -46,1 x (3,9 %) — 14:03:12";
    QTest::newRow("defaults") << false << 0 << 50.2 << "Dato 1: 50,2 % — 14:03:12";
    QTest::newRow("defaults, another line") << false << 7 << 15.7 << "Dato 8: 15,7 % — 14:03:12";
}

void TrendWindowTest::tooltipGivesTheScaledReading()
{
    QFETCH(bool, plant);
    QFETCH(int, line);
    QFETCH(double, percent);
    QFETCH(QString, tooltip);

    const ItalianLocale italian;
    PointedHistory pointed;
    ShownWindow shown(pointed.history);
    TrendWindow &window = shown.window;
    window.refreshNow();
    if (plant)
        window.setLabels(plantLabels());
    const QPoint on = window.chartView()->mapFromScene(
        window.chart()->mapToPosition(QPointF(double(pointed.at), percent), window.series(line)));
    // Two pixels off the frame's point still finds it.
    QTest::mouseMove(shown.viewport(), on + QPoint(2, -1));
    QTRY_COMPARE(QToolTip::text(), tooltip);
}

// Labels set while the pointer rests tell at the next move; nothing within reach of a line,
// or only a hidden line, hides the tooltip.
void TrendWindowTest::tooltipOnlyOverALineShown()
{
    const ItalianLocale italian;
    PointedHistory pointed;
    ShownWindow shown(pointed.history);
    TrendWindow &window = shown.window;
    window.refreshNow();
    auto pointAt = [&](int line, double percent, QPoint offset) {
        const QPoint on = window.chartView()->mapFromScene(window.chart()->mapToPosition(
            QPointF(double(pointed.at), percent), window.series(line)));
        QTest::mouseMove(shown.viewport(), on + offset);
    };
    pointAt(0, 50.2, {});
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Dato 1: 50,2 % — 14:03:12"));
    window.setLabels(plantLabels());
    pointAt(0, 50.2, {1, 0});
    QTRY_COMPARE(QToolTip::text(),
                 QStringLiteral("Temperatura forno: 200,8 °C (50,2 %) — 14:03:12"));
    // Between two frames and far from every line: a minute on, at 62 %.
    const QPoint between = window.chartView()->mapFromScene(window.chart()->mapToPosition(
        QPointF(double(pointed.at + minute), 62.0), window.series(0)));
    QTest::mouseMove(shown.viewport(), between);
    QTRY_VERIFY(!QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString());

    // A hidden line tells nothing: its point is empty for the pointer.
    window.series(0)->setVisible(false);
    pointAt(0, 50.2, {});
    QCOMPARE(QToolTip::text(), QString());
    pointAt(1, 25.1, {});
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Livello vasca: 187,3 cm (25,1 %) — 14:03:12"));
}

void TrendWindowTest::unreadRowsAreShown()
{
    TrendHistory history;
    history.setUnreadableRows(3);
    ShownWindow shown(history);
    auto *label = shown.window.findChild<QLabel *>(QStringLiteral("unreadLabel"));
    QVERIFY(label && label->isVisible());
    QVERIFY2(label->text().contains(u'3'), qPrintable(label->text()));

    TrendHistory clean;
    ShownWindow cleanShown(clean);
    QVERIFY(!cleanShown.window.findChild<QLabel *>(QStringLiteral("unreadLabel"))->isVisible());
}

// Hidden, the window does not thin its lines for new frames; shown, it does, at most once a
// frame, and once for frames that came together.
void TrendWindowTest::closedWindowDoesNothingPerFrame()
{
    TrendHistory history;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    fill(history, start, 100, 2 * second);
    ShownWindow shown(history);
    TrendWindow &window = shown.window;
    QCoreApplication::processEvents();
    window.hide();
    QCoreApplication::processEvents();
    const int before = window.refreshCount();
    const qint64 from = window.rangeFrom();
    for (int i = 1; i <= 50; ++i) {
        history.put(frame(100 + i, start + i * 2 * second));
        QCoreApplication::processEvents();
    }
    QCOMPARE(window.refreshCount(), before);
    QCOMPARE(window.rangeFrom(), from);

    window.show();
    QCoreApplication::processEvents();
    const int shownOnce = window.refreshCount();
    QVERIFY(shownOnce > before);
    QVERIFY(window.rangeTo() > start + 100 * second);
    for (int i = 51; i <= 60; ++i)
        history.put(frame(100 + i, start + i * 2 * second));
    QCoreApplication::processEvents();
    QCOMPARE(window.refreshCount(), shownOnce + 1);
    for (int i = 61; i <= 70; ++i) {
        history.put(frame(100 + i, start + i * 2 * second));
        QCoreApplication::processEvents();
    }
    QVERIFY(window.refreshCount() <= shownOnce + 11);
}

// The export of the range shown is the record's header and its rows of those frames, byte for
// byte, whether the frames came from the record file at the start or from decodes since.
void TrendWindowTest::exportedCsvIsTheRecordsRowsOfTheSpan()
{
    QTemporaryDir dir;
    const QString recordPath = dir.filePath(QStringLiteral("record.csv"));
    const qint64 last = QDateTime::currentMSecsSinceEpoch();
    {
        CsvRecord record;
        QCOMPARE(record.open(recordPath), QString());
        for (int i = 0; i < 1200; ++i) {
            FrameRecord r = frame(i + 1, last - (1199 - i) * 3 * second,
                                  {i % 256, 1, 2, 3, 4, 5, 6, 7}, i % 7 ? "nxnxnxnx" : "xnxnxnxn");
            r.lamps[0] = LampState(i % 3);
            r.wrongLetter = i % 11 ? QString() : QStringLiteral("q");
            if (i % 100 == 0)
                r.device = QStringLiteral("/dev/with,comma");
            record.put(r);
        }
    }
    TrendHistory history;
    const RecordTail tail = loadRecordTail(recordPath, last - trendHistoryMsecs, history.ring());
    QCOMPARE(tail.rows, 1200);
    ShownWindow shown(history);
    const qint64 from = last - 40 * minute, to = last - 25 * minute;
    shown.window.showTimeRange(from, to);

    const QString out = dir.filePath(QStringLiteral("span.csv"));
    QCOMPARE(shown.window.exportTo({out, ExportFormat::Csv}), QString());
    // With the default labels the scaled readings are the record's own reading fields, headed
    // with their names and "%".
    QByteArray expected = csvHeader() +
                          ",Dato 1 (%),Dato 2 (%),Dato 3 (%),Dato 4 (%),Dato 5 (%),Dato 6 (%),"
                          "Dato 7 (%),Dato 8 (%)\r\n";
    int rows = 0;
    for (const QByteArray &line : contentOf(recordPath).split('\n')) {
        const QByteArray row = line.chopped(line.endsWith('\r') ? 1 : 0);
        const std::optional<FrameRecord> r = parseCsvRow(row);
        if (r && r->time.toMSecsSinceEpoch() >= from && r->time.toMSecsSinceEpoch() <= to) {
            // reading1 to reading8 stand before the 25 fields of codes, alarms, lamps and the
            // wrong letter, none of which has a comma.
            const QByteArrayList fields = row.split(',');
            expected += row + ',' + fields.mid(fields.size() - 33, 8).join(',') + "\r\n";
            ++rows;
        }
    }
    QCOMPARE(rows, 301);
    QCOMPARE(contentOf(out), expected);
}

// The export with the plant's labels the window has: after the record's own fields, each
// reading on its scale, with "." as decimal point, headed by its name and unit, quoted as the
// record quotes.
void TrendWindowTest::exportedCsvGivesTheScaledReadings()
{
    TrendHistory history;
    const qint64 last = QDateTime::currentMSecsSinceEpoch();
    const FrameRecord apart = frame(1, last - 2 * second, apartCodes);
    const FrameRecord bottom = frame(2, last - second, {});
    const FrameRecord top = frame(3, last, {255, 255, 255, 255, 255, 255, 255, 255});
    for (const FrameRecord &r : {apart, bottom, top})
        history.put(r);
    ShownWindow shown(history);
    shown.window.setLabels(plantLabels());

    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("plant.csv"));
    QCOMPARE(shown.window.exportTo({out, ExportFormat::Csv}), QString());
    const QByteArray expected =
        csvHeader() +
        ",Temperatura forno (°C),Livello vasca (cm),Pressione (bar),Giri,Umidità (%),"
        "\"Portata, linea 2 (m³/h)\",\"Nome \"\"vecchio\"\" (x)\",Dato 8 (%)\r\n" +
        csvRow(apart) + ",200.8,187.3,94.9,3000,7.8,9.02,-46.1,15.7\r\n" + csvRow(bottom) +
        ",0.0,250.0,20.0,0,0.0,0.00,-50.0,0.0\r\n" + csvRow(top) +
        ",400.0,0.0,120.0,3000,100.0,10.00,50.0,100.0\r\n";
    QCOMPARE(contentOf(out), expected);
}

void TrendWindowTest::exportedPictures_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("PNG") << int(ExportFormat::Png);
    QTest::newRow("SVG") << int(ExportFormat::Svg);
}

// The PNG is the chart at its size; the SVG is a well-formed SVG document of that size that
// names the readings.
void TrendWindowTest::exportedPictures()
{
    QFETCH(int, format);
    TrendHistory history;
    fill(history, QDateTime::currentMSecsSinceEpoch(), 200, 10 * second);
    ShownWindow shown(history);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chart"));
    QCOMPARE(shown.window.exportTo({path, ExportFormat(format)}), QString());
    const QSize size = shown.window.chartView()->size();
    if (ExportFormat(format) == ExportFormat::Png) {
        const QImage image(path, "PNG");
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), size);
        return;
    }
    QXmlStreamReader xml(contentOf(path));
    bool root = true, named = false;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && root) {
            QCOMPARE(xml.name(), QStringLiteral("svg"));
            QCOMPARE(xml.attributes().value(QStringLiteral("viewBox")).toString(),
                     QStringLiteral("0 0 %1 %2").arg(size.width()).arg(size.height()));
            root = false;
        }
        if (xml.isCharacters() && xml.text().contains(QStringLiteral("Dato 8")))
            named = true;
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(!root);
    QVERIFY(named);
}

void TrendWindowTest::exportTarget_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format");
    const int csv = int(ExportFormat::Csv), png = int(ExportFormat::Png),
              svg = int(ExportFormat::Svg);
    QTest::newRow("the extension says") << "/tmp/a.png" << csv << "/tmp/a.png" << png;
    QTest::newRow("in any case") << "/tmp/a.SVG" << png << "/tmp/a.SVG" << svg;
    QTest::newRow("no extension: the filter's, added") << "/tmp/a" << svg << "/tmp/a.svg" << svg;
    QTest::newRow("an unknown extension: the filter's, added")
        << "/tmp/a.dati" << png << "/tmp/a.dati.png" << png;
    QTest::newRow("csv by its filter") << "/tmp/a" << csv << "/tmp/a.csv" << csv;
}

void TrendWindowTest::exportTarget()
{
    QFETCH(QString, chosen);
    QFETCH(int, filter);
    QFETCH(QString, path);
    QFETCH(int, format);
    const ExportTarget target = ::exportTarget(chosen, exportFilters().at(filter));
    QCOMPARE(target.path, path);
    QCOMPARE(int(target.format), format);
}

// "Esporta…" into a folder that does not exist: told, in Italian, naming the file and why.
void TrendWindowTest::exportFailureIsToldInItalian()
{
    TrendHistory history;
    fill(history, QDateTime::currentMSecsSinceEpoch(), 20, 10 * second);
    ShownWindow shown(history);
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("manca"));
    shown.window.setFileChooser([&](QWidget *, const QString &) {
        return std::pair(missing + QStringLiteral("/grafico"), exportFilters().at(1));
    });
    QStringList told;
    shown.window.setReporter([&](const QString &m) { told << m; });
    auto *button = shown.window.findChild<QPushButton *>(QStringLiteral("exportButton"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Esporta…"));
    button->click();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first(), QStringLiteral("Impossibile esportare in %1/grafico.png: la cartella %1 "
                                          "non esiste")
                               .arg(missing));

    // Into the folder once it is there: nothing told, the file made.
    QVERIFY(QDir().mkpath(missing));
    button->click();
    QCOMPARE(told.size(), 1);
    QVERIFY(QFile::exists(missing + QStringLiteral("/grafico.png")));
}

void TrendWindowTest::exportFileName_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    // clang-format off
    QTest::newRow("CSV") << "linea-1" << int(ExportFormat::Csv) << "andamento-linea-1-20260305-1407.csv";
    QTest::newRow("PNG") << "linea-1" << int(ExportFormat::Png) << "andamento-linea-1-20260305-1407.png";
    QTest::newRow("SVG") << "forno" << int(ExportFormat::Svg) << "andamento-forno-20260305-1407.svg";
    // A station's name may hold what a file's name cannot: its id, as everywhere.
    QTest::newRow("a space and a slash") << "linea 1/a" << int(ExportFormat::Csv)
                                         << "andamento-linea_201_2fa-20260305-1407.csv";
    // clang-format on
}

void TrendWindowTest::exportFileName()
{
    QFETCH(QString, station);
    QFETCH(int, format);
    QFETCH(QString, name);
    // Local time, the minute it is in.
    const QDateTime at(QDate(2026, 3, 5), QTime(14, 7, 59));
    QCOMPARE(::exportFileName(station, at, ExportFormat(format)), name);
}

void TrendWindowTest::exportNameFollowsTheType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("followed");
    // clang-format off
    QTest::newRow("ours, to another of ours") << "/tmp/andamento-x.csv" << int(ExportFormat::Png) << "/tmp/andamento-x.png";
    QTest::newRow("in any case") << "/tmp/a.SVG" << int(ExportFormat::Csv) << "/tmp/a.csv";
    QTest::newRow("no extension: the type's") << "/tmp/a" << int(ExportFormat::Svg) << "/tmp/a.svg";
    QTest::newRow("the operator's own extension stays") << "/tmp/a.dati" << int(ExportFormat::Png) << "/tmp/a.dati";
    QTest::newRow("a dot in a folder's name") << "/tmp/v1.2/a" << int(ExportFormat::Png) << "/tmp/v1.2/a.png";
    // clang-format on
}

void TrendWindowTest::exportNameFollowsTheType()
{
    QFETCH(QString, name);
    QFETCH(int, filter);
    QFETCH(QString, followed);
    QCOMPARE(withFilterExtension(name, exportFilters().at(filter)), followed);
}

// "Esporta…" proposes a name: the station's and the end of the time range shown; in the file
// dialog it follows the type the operator picks.
void TrendWindowTest::exportProposesItsName()
{
    // A program ended by an earlier test outside any event loop of the application leaves the
    // application quitting: every nested loop, as the file dialog's, would return at once. A
    // pass of the application's own loop clears that.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    TrendHistory history;
    const qint64 end = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 30)).toMSecsSinceEpoch();
    fill(history, end, 20, 10 * second);
    ShownWindow shown(history);
    shown.window.setStation(QStringLiteral("linea-3"));
    shown.window.showTimeRange(end - 10 * minute, end);
    auto *button = shown.window.findChild<QPushButton *>(QStringLiteral("exportButton"));
    QVERIFY(button);

    // The file dialog itself: the name typed for the operator, then another type picked.
    QString proposedInDialog, afterPng;
    QTimer::singleShot(0, [&] {
        QFileDialog *dialog = nullptr;
        QLineEdit *name = nullptr;
        // Shown, and its name field filled once the dialog has its folder.
        (void)QTest::qWaitFor(
            [&] {
                dialog = shown.window.findChild<QFileDialog *>();
                name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                              : nullptr;
                return dialog && dialog->isVisible() && name && !name->text().isEmpty();
            },
            5000);
        if (!dialog)
            return;
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        if (name && types) {
            proposedInDialog = name->text();
            // The operator picks the second type from the keyboard.
            types->setFocus();
            QTest::keyClick(types, Qt::Key_Down);
            afterPng = name->text();
        }
        dialog->reject();
    });
    button->click();
    QCOMPARE(proposedInDialog, QStringLiteral("andamento-linea-3-20260305-1407.csv"));
    QCOMPARE(afterPng, QStringLiteral("andamento-linea-3-20260305-1407.png"));

    // Where the chooser is another, it is handed the same name.
    QString proposed;
    shown.window.setFileChooser([&](QWidget *, const QString &name) {
        proposed = name;
        return std::pair(QString(), QString());
    });
    button->click();
    QCOMPARE(proposed, QStringLiteral("andamento-linea-3-20260305-1407.csv"));
}

void TrendWindowTest::placedBesideTheMainWindow_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("room on the right: there, level with it")
        << QRect(100, 150, 620, 380) << QRect(0, 0, 1920, 1080) << QRect(728, 150, 800, 500);
    QTest::newRow("at the screen's right edge: on the left")
        << QRect(1200, 100, 620, 380) << QRect(0, 0, 1920, 1080) << QRect(392, 100, 800, 500);
    QTest::newRow("a small screen: below, as large as the room")
        << QRect(134, 187, 620, 380) << QRect(0, 0, 1024, 768) << QRect(134, 575, 800, 193);
    QTest::newRow("near the bottom: above, within the screen")
        << QRect(600, 600, 620, 380) << QRect(0, 0, 1400, 1000) << QRect(600, 92, 800, 500);
}

void TrendWindowTest::placedBesideTheMainWindow()
{
    QFETCH(QRect, main);
    QFETCH(QRect, screen);
    QFETCH(QRect, expected);
    const QRect placed = placeBeside(main, QSize(800, 500), screen);
    QCOMPARE(placed, expected);
    QVERIFY(!placed.intersects(main));
    QVERIFY(screen.contains(placed));
}

// The program started on a record with "Andamento" open: both windows are painted while the
// record is still held before its first read, the chart empty; once the record is let go its
// rows come into the chart, and its unreadable line into the status line.
void TrendWindowTest::windowsPaintBeforeTheRecordIsRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    const qint64 last = QDateTime::currentMSecsSinceEpoch();
    QByteArray file = csvHeader() + "\r\n";
    for (int i = 0; i < 20; ++i) {
        file += csvRow(frame(i + 1, last - (19 - i) * minute, {i * 10})) + "\r\n";
        if (i == 9)
            file += "riga estranea\r\n";
    }
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    }
    QSemaphore open;
    TrendHistory::setLoadGate([&open] { open.acquire(); });
    PaintCount painted;
    qApp->installEventFilter(&painted);
    const auto restore = qScopeGuard([&painted] {
        qApp->removeEventFilter(&painted);
        TrendHistory::setLoadGate({});
    });

    QHash<QByteArray, int> paintsHeld;
    int pointsHeld = -1, pointsAfter = -1;
    QString unreadHeld, unreadAfter;
    QTimer::singleShot(0, [&] {
        Form1 *main = nullptr;
        TrendWindow *trend = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            main = main ? main : qobject_cast<Form1 *>(widget);
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget *widget : QApplication::topLevelWidgets())
                    if (auto *found = qobject_cast<TrendWindow *>(widget);
                        found && found->isVisible())
                        trend = found;
                return trend && painted.paints.value("Form1") > 0 &&
                       painted.paints.value("TrendWindow") > 0;
            },
            10000);
        paintsHeld = painted.paints;
        if (trend) {
            trend->refreshNow();
            pointsHeld = int(trend->series(0)->points().size());
            unreadHeld = trend->findChild<QLabel *>(QStringLiteral("unreadLabel"))->text();
        }
        open.release();
        if (trend) {
            (void)QTest::qWaitFor(
                [&] {
                    trend->refreshNow();
                    return trend->series(0)->points().size() >= 20;
                },
                10000);
            pointsAfter = int(trend->series(0)->points().size());
            unreadAfter = trend->findChild<QLabel *>(QStringLiteral("unreadLabel"))->text();
        }
        if (main)
            main->exitButton()->click();
        else
            QCoreApplication::exit(98);
    });
    CommandLine line;
    line.recordFile = path;
    line.openTrend = true;
    QStringList failures;
    const int status = runReceiver(line, [&](const QString &m) { failures << m; });
    QCOMPARE(status, 0);
    QCOMPARE(failures, QStringList());
    QVERIFY2(paintsHeld.value("Form1") > 0, "the main window was not painted");
    QVERIFY2(paintsHeld.value("TrendWindow") > 0, "Andamento was not painted");
    QCOMPARE(pointsHeld, 0);
    QCOMPARE(unreadHeld, QString());
    QCOMPARE(pointsAfter, 20);
    QCOMPARE(unreadAfter, QStringLiteral("Righe del registro non lette: 1"));
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TrendWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trend_window.moc"
