#include "acquisition/frame_decoder.h"
#include "acquisition/frame_encoder.h"
#include "acquisition/lamp_rule.h"

#include <QTest>

#include <algorithm>

using Kind = DecodeResult::Kind;
Q_DECLARE_METATYPE(DecodeResult::Kind)

namespace {

// A frame with readings 0, 1, 2, 51, 128, 255, 10, 200 in data fields 1 to 8 and alarms
// "n", "x", "o", "n", "x", "a", "n", "x" on lamps 1 to 8.
FrameContent sampleFrame()
{
    FrameContent c;
    c.fieldCodes = {0, 1, 2, 51, 128, 255, 10, 200};
    c.alarmCodes = {'n', 'x', 'o', 'n', 'x', 'a', 'n', 'x'};
    return c;
}

const QStringList sampleReadings{"0.0", "0.0", "0.8", "20.0", "50.2", "100.0", "3.9", "78.4"};

// The receive text of bytes that arrived one per read: newest first. Written here, not taken
// from the encoder, so that the tests below fix the frame's layout on their own.
QString newestFirst(const QByteArray &arrivalOrder)
{
    QString text = QString::fromLatin1(arrivalOrder);
    std::reverse(text.begin(), text.end());
    return text;
}

QList<int> lampsOf(const DecodedFrame &frame)
{
    QList<int> out;
    for (LampAction a : frame.lamps)
        out << static_cast<int>(a);
    return out;
}

// Lamps of sampleFrame() after a decode: "n" blinks, "x" goes out, anything else is kept.
QList<int> sampleLamps(LampAction blink)
{
    const int n = static_cast<int>(blink);
    const int x = static_cast<int>(LampAction::Off);
    const int keep = static_cast<int>(LampAction::Keep);
    return {n, x, keep, n, x, keep, n, x};
}

} // namespace

class FrameDecoderTest : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void falseMarkerShiftsTheFrame();
    void formatReading_data();
    void formatReading();
    void readingInLocale_data();
    void readingInLocale();
    void encoderRoundTrip();
    void lampRule_data();
    void lampRule();
};

void FrameDecoderTest::decode_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("phase");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QList<int>>("lamps");
    QTest::addColumn<int>("nextPhase");

    const QByteArray frame = encodeFrame(sampleFrame());
    const QString one = receiveTextOf(frame);

    QTest::newRow("empty text") << QString() << 0 << Kind::NoMarker << QStringList() << QString()
                                << QList<int>() << 0;
    QTest::newRow("no marker, lower-case a only")
        << receiveTextOf(QByteArray(120, 'a')) << 5 << Kind::NoMarker << QStringList()
        << QString() << QList<int>() << 0;
    QTest::newRow("first decode of a run is odd: blinking lamps red")
        << one << 0 << Kind::Decoded << sampleReadings << QString()
        << sampleLamps(LampAction::ShowFill) << 1;
    QTest::newRow("even phase: blinking lamps blue")
        << one << 1 << Kind::Decoded << sampleReadings << QString()
        << sampleLamps(LampAction::ShowBack) << 2;
    QTest::newRow("wrap from 29 to 0 is even")
        << one << 29 << Kind::Decoded << sampleReadings << QString()
        << sampleLamps(LampAction::ShowBack) << 0;
    QTest::newRow("28 to 29 is odd") << one << 28 << Kind::Decoded << sampleReadings << QString()
                                     << sampleLamps(LampAction::ShowFill) << 29;

    // Older frames further right are ignored; the newest frame is partly followed by the next.
    FrameContent older = sampleFrame();
    older.fieldCodes.fill(99);
    older.alarmCodes.fill('x');
    const QByteArray stream = encodeFrame(older) + encodeFrame(older) + frame + "#\x10";
    QTest::newRow("several frames: the newest marker counts")
        << receiveTextOf(stream) << 0 << Kind::Decoded << sampleReadings << QString()
        << sampleLamps(LampAction::ShowFill) << 1;

    FrameContent lastWrong = sampleFrame();
    lastWrong.checkLetters[0] = 'q';
    QTest::newRow("wrong letter at offset 29 shows")
        << receiveTextOf(encodeFrame(lastWrong)) << 0 << Kind::Decoded << sampleReadings << "q"
        << sampleLamps(LampAction::ShowFill) << 1;

    FrameContent firstWrong = sampleFrame();
    firstWrong.checkLetters[7] = 'z';
    QTest::newRow("wrong letter at offset 1 is overwritten")
        << receiveTextOf(encodeFrame(firstWrong)) << 0 << Kind::Decoded << sampleReadings
        << QString() << sampleLamps(LampAction::ShowFill) << 1;

    // Frames written out byte by byte in arrival order: for each group the unread character,
    // the reading, the alarm code and the check letter; then the marker.
    const int fill = static_cast<int>(LampAction::ShowFill);
    const int off = static_cast<int>(LampAction::Off);
    const int keep = static_cast<int>(LampAction::Keep);
    // One group as it arrives: the unread character, the reading, the alarm code, the letter.
    auto group = [](int reading, char alarm, char letter) {
        return QByteArray("#") + static_cast<char>(reading) + alarm + letter;
    };
    const QByteArray fieldOrder = group(255, 'x', 'a') // group 1: 255 -> field 1
                                  + group(20, 'x', 'b') // group 2: 20 -> field 8
                                  + group(30, 'x', 'c') // group 3: 30 -> field 7
                                  + group(40, 'x', 'd') // group 4: 40 -> field 6
                                  + group(50, 'x', 'e') // group 5: 50 -> field 5
                                  + group(60, 'x', 'f') // group 6: 60 -> field 4
                                  + group(70, 'x', 'g') // group 7: 70 -> field 3
                                  + group(80, 'x', 'h') // group 8: 80 -> field 2
                                  + 'A';
    QCOMPARE(fieldOrder.size(), 33);
    QTest::newRow("group n feeds data field 10 - n, group 1 field 1")
        << newestFirst(fieldOrder) << 0 << Kind::Decoded
        << QStringList{"100.0", "31.4", "27.5", "23.5", "19.6", "15.7", "11.8", "7.8"}
        << QString() << QList<int>{off, off, off, off, off, off, off, off} << 1;

    const QByteArray alarmOrder = group(1, 'n', 'a') + group(1, 'x', 'b') + group(1, 'x', 'c') +
                                  group(1, 'n', 'd') + group(1, 'o', 'e') + group(1, 'n', 'f') +
                                  group(1, 'x', 'g') + group(1, 'o', 'h') + 'A';
    QCOMPARE(alarmOrder.size(), 33);
    // Readings of code 1, which reads as zero.
    QTest::newRow("group n's alarm code drives lamp n")
        << newestFirst(alarmOrder) << 0 << Kind::Decoded << QStringList(8, "0.0") << QString()
        << QList<int>{fill, off, off, fill, keep, fill, off, keep} << 1;

    // 31 characters behind the marker are needed; 30 is one short.
    QTest::newRow("incomplete frame") << one.left(31) << 0 << Kind::NoMarker << QStringList()
                                      << QString() << QList<int>() << 0;
    QTest::newRow("just complete") << one.left(32) << 0 << Kind::Decoded << sampleReadings
                                   << QString() << sampleLamps(LampAction::ShowFill) << 1;

    // What the operator types into the received-data field is decoded too; a character no
    // byte carries counts as "?" (63), so an alarm code typed as a Greek letter keeps its lamp.
    QString typed = one;
    typed[31] = QChar(0x3A9); // the reading of data field 1
    typed[30] = QChar(0x3A9); // the alarm code of lamp 1
    QStringList typedReadings = sampleReadings;
    typedReadings[0] = "24.7";
    QList<int> typedLamps = sampleLamps(LampAction::ShowFill);
    typedLamps[0] = static_cast<int>(LampAction::Keep);
    QTest::newRow("typed character beyond Latin-1")
        << typed << 0 << Kind::Decoded << typedReadings << QString() << typedLamps << 1;
    // clang-format on
}

void FrameDecoderTest::decode()
{
    QFETCH(QString, text);
    QFETCH(int, phase);
    QFETCH(Kind, kind);

    const DecodeResult result = decodeFrame(text, phase, QLocale::c());
    QCOMPARE(result.kind, kind);
    if (kind != Kind::Decoded)
        return;

    QFETCH(QStringList, readings);
    QFETCH(QString, control);
    QFETCH(QList<int>, lamps);
    QFETCH(int, nextPhase);
    QCOMPARE(QStringList(result.frame.readings.begin(), result.frame.readings.end()), readings);
    QCOMPARE(result.frame.controlCharacter, control);
    QCOMPARE(lampsOf(result.frame), lamps);
    QCOMPARE(result.frame.blinkPhase, nextPhase);
}

void FrameDecoderTest::falseMarkerShiftsTheFrame()
{
    // The next frame has begun with its unread character and a reading of 65 ("A"); that "A"
    // is newer than the real marker and is taken for it.
    FrameContent c = sampleFrame();
    c.fieldCodes[7] = 'z'; // group 2's reading, data field 8
    const QString text = receiveTextOf(encodeFrame(c) + "#A");

    const DecodeResult result = decodeFrame(text, 0, QLocale::c());
    QCOMPARE(result.kind, Kind::Decoded);
    // Offset 29 now holds group 2's reading, not group 1's letter.
    QCOMPARE(result.frame.controlCharacter, QStringLiteral("z"));
    // Data field 1 reads group 1's check letter "a" (97): 38.0.
    QCOMPARE(result.frame.readings[0], QStringLiteral("38.0"));
    // Data field 2 (offset 3) reads group 8's letter "h" (104): 40.8.
    QCOMPARE(result.frame.readings[1], QStringLiteral("40.8"));
}

void FrameDecoderTest::formatReading_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("c");
    QTest::addColumn<QString>("italian");

    QTest::newRow("0") << 0 << "0.0" << "0,0";
    QTest::newRow("1 is corrected to zero, no minus") << 1 << "0.0" << "0,0";
    QTest::newRow("2") << 2 << "0.8" << "0,8";
    QTest::newRow("51") << 51 << "20.0" << "20,0";
    QTest::newRow("128") << 128 << "50.2" << "50,2";
    QTest::newRow("254") << 254 << "99.6" << "99,6";
    QTest::newRow("255 has no group separator") << 255 << "100.0" << "100,0";
    // clang-format on
}

void FrameDecoderTest::formatReading()
{
    QFETCH(int, code);
    QFETCH(QString, c);
    QFETCH(QString, italian);
    QCOMPARE(::formatReading(code, QLocale::c()), c);
    QCOMPARE(::formatReading(code, QLocale(QLocale::Italian, QLocale::Italy)), italian);
}

void FrameDecoderTest::readingInLocale_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("point"); // the locale's own decimal separator

    QTest::newRow("C") << QLocale::c() << ".";
    QTest::newRow("it_IT") << QLocale(QLocale::Italian, QLocale::Italy) << ",";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << ",";
    // Arabic and Persian write their own digits and an Arabic decimal separator.
    QTest::newRow("ar_EG") << QLocale(QLocale::Arabic, QLocale::Egypt) << "\u066B";
    QTest::newRow("fa_IR") << QLocale(QLocale::Persian, QLocale::Iran) << "\u066B";
    // clang-format on
}

// Whatever the operator's locale, a reading is written in ASCII digits: only the decimal
// separator is the locale's.
void FrameDecoderTest::readingInLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, point);
    QCOMPARE(locale.decimalPoint(), point);

    const QList<QPair<int, QString>> readings{{0, "0.0"},   {1, "0.0"},    {2, "0.8"},
                                              {51, "20.0"}, {128, "50.2"}, {255, "100.0"}};
    for (const auto &[code, inC] : readings) {
        QString expected = inC;
        expected.replace(u'.', point);
        QCOMPARE(::formatReading(code, locale), expected);
    }
}

void FrameDecoderTest::encoderRoundTrip()
{
    FrameContent c;
    for (int i = 0; i < 8; ++i) {
        c.fieldCodes[i] = static_cast<quint8>(i == 0 ? 255 : 30 * i);
        c.alarmCodes[i] = i % 2 ? 'x' : 'n';
    }
    const QByteArray bytes = encodeFrame(c);
    QCOMPARE(bytes.size(), frameLength);
    QCOMPARE(bytes.back(), 'A');

    const DecodeResult result = decodeFrame(receiveTextOf(bytes), 0, QLocale::c());
    QCOMPARE(result.kind, Kind::Decoded);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(result.frame.readings[i], ::formatReading(c.fieldCodes[i], QLocale::c()));
        QCOMPARE(result.frame.lamps[i], i % 2 ? LampAction::Off : LampAction::ShowFill);
    }
    QCOMPARE(result.frame.controlCharacter, QString());
}

QTEST_GUILESS_MAIN(FrameDecoderTest)
// A lamp's alarm through a run of codes: "n" lights it, "x" puts it out, every other code
// (including a letter close to them, or a byte no check letter uses) leaves it as it was.
void FrameDecoderTest::lampRule_data()
{
    QTest::addColumn<bool>("before");
    QTest::addColumn<QByteArray>("codes");
    QTest::addColumn<bool>("after");
    QTest::newRow("n lights") << false << QByteArray("n") << true;
    QTest::newRow("x puts out") << true << QByteArray("x") << false;
    QTest::newRow("n then z stays lit") << false << QByteArray("nz") << true;
    QTest::newRow("x then z stays out") << true << QByteArray("xz") << false;
    QTest::newRow("capital N is no alarm") << false << QByteArray("N") << false;
    QTest::newRow("capital X puts nothing out") << true << QByteArray("X") << true;
    QTest::newRow("n, other codes, x") << false << QByteArray("n\x01\xffox") << false;
    QTest::newRow("lit stays lit through zeros") << true << QByteArray(3, '\0') << true;
}

void FrameDecoderTest::lampRule()
{
    QFETCH(bool, before);
    QFETCH(QByteArray, codes);
    QFETCH(bool, after);
    bool lit = before;
    for (char code : codes)
        lit = lampLitAfter(lit, quint8(code));
    QCOMPARE(lit, after);
}

#include "tst_frame_decoder.moc"
