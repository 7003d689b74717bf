#include "frame_source.h"
#include "sim_options.h"

#include "acquisition/frame_decoder.h"

#include <QTest>

// The simulator's frames and options: what it sends must decode to what it was asked to send.
class TransmitterSimTest : public QObject {
    Q_OBJECT

private slots:
    void movingPatternNeverSendsTheMarker();
    void framesDecodeToTheirContent();
    void alarmsInTurn();
    void options_data();
    void options();
};

void TransmitterSimTest::movingPatternNeverSendsTheMarker()
{
    FrameSource source;
    QSet<int> seen;
    for (long long n = 0; n < 2000; ++n) {
        const QByteArray frame = source.frame(n);
        QCOMPARE(frame.size(), frameLength);
        QCOMPARE(frame.count('A'), 1); // the marker only
        for (int field = 1; field <= 8; ++field)
            seen.insert(FrameSource::movingReading(n, field));
    }
    // The pattern sweeps the range, so the screen moves.
    QVERIFY(seen.contains(0) && seen.contains(255));
    QVERIFY(seen.size() > 100);
}

void TransmitterSimTest::framesDecodeToTheirContent()
{
    FrameSource source;
    source.fixedReadings = std::array<quint8, 8>{65, 1, 2, 3, 4, 5, 6, 255};
    source.alarmCodes = {'x', 'n', 'o', 'x', 'n', 'o', 'x', 'n'};
    source.wrongLetter = 'q';
    QString text = QString::fromLatin1(source.frame(0) + source.frame(1));
    std::reverse(text.begin(), text.end());

    const DecodeResult r = decodeFrame(text, 0, QLocale::c());
    QCOMPARE(r.kind, DecodeResult::Kind::Decoded);
    // A reading of 65 asked for explicitly is sent, as "A": the newest frame is found by its
    // own marker, which comes after it.
    QCOMPARE(r.frame.readings[0], QStringLiteral("25.5"));
    QCOMPARE(r.frame.readings[7], QStringLiteral("100.0"));
    QCOMPARE(r.frame.controlCharacter, QStringLiteral("q"));
    QCOMPARE(r.frame.lamps[0], LampAction::Off);
    QCOMPARE(r.frame.lamps[1], LampAction::ShowFill);
    QCOMPARE(r.frame.lamps[2], LampAction::Keep);
}

void TransmitterSimTest::alarmsInTurn()
{
    // A lamp that chatters: lit in one frame, out in the next, and so on.
    SimOptions options;
    QString error;
    QVERIFY(parseSimOptions({"transmitter-sim", "--alarms", "nxxxxxxx/xxxxxxxo"}, options, error));
    const QList<LampAction> first{LampAction::ShowFill, LampAction::Off, LampAction::ShowFill,
                                  LampAction::Off};
    const QList<LampAction> last{LampAction::Off, LampAction::Keep, LampAction::Off,
                                 LampAction::Keep};
    for (int n = 0; n < 4; ++n) {
        // The frame twice over, received newest first: its own content decodes.
        QString text = QString::fromLatin1(options.source.frame(n) + options.source.frame(n));
        std::reverse(text.begin(), text.end());
        const DecodeResult r = decodeFrame(text, 0, QLocale::c());
        QCOMPARE(r.kind, DecodeResult::Kind::Decoded);
        QCOMPARE(r.frame.lamps[0], first[n]);
        QCOMPARE(r.frame.lamps[7], last[n]);
    }
}

void TransmitterSimTest::options_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("rate");
    QTest::addColumn<long long>("frames");

    QTest::newRow("defaults") << QStringList() << true << 300 << 0LL;
    QTest::newRow("rate and frames") << QStringList{"--rate", "1200", "--frames", "5"} << true
                                     << 1200 << 5LL;
    QTest::newRow("readings") << QStringList{"--readings", "0,1,2,3,4,5,6,255"} << true << 300
                              << 0LL;
    QTest::newRow("seven readings") << QStringList{"--readings", "0,1,2,3,4,5,6"} << false << 0
                                    << 0LL;
    QTest::newRow("reading too big") << QStringList{"--readings", "0,1,2,3,4,5,6,256"} << false
                                     << 0 << 0LL;
    QTest::newRow("alarms of wrong length") << QStringList{"--alarms", "nnx"} << false << 0
                                            << 0LL;
    QTest::newRow("alarms in turn") << QStringList{"--alarms", "nxxxxxxx/xxxxxxxx"} << true
                                    << 300 << 0LL;
    QTest::newRow("alarms in turn, one of wrong length")
        << QStringList{"--alarms", "nxxxxxxx/xxx"} << false << 0 << 0LL;
    QTest::newRow("zero rate") << QStringList{"--rate", "0"} << false << 0 << 0LL;
    QTest::newRow("missing value") << QStringList{"--device"} << false << 0 << 0LL;
    QTest::newRow("unknown option") << QStringList{"--fast"} << false << 0 << 0LL;
    // clang-format on
}

void TransmitterSimTest::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    SimOptions options;
    QString error;
    QCOMPARE(parseSimOptions(QStringList{"transmitter-sim"} + arguments, options, error), valid);
    QCOMPARE(error.isEmpty(), valid);
    if (!valid)
        return;
    QFETCH(int, rate);
    QFETCH(long long, frames);
    QCOMPARE(options.bitRate, rate);
    QCOMPARE(options.frames, frames);
}

QTEST_GUILESS_MAIN(TransmitterSimTest)
#include "tst_transmitter_sim.moc"
