#include "serial/line_settings.h"
#include "serial/link_failure.h"
#include "serial/port_names.h"

#include <QTest>

Q_DECLARE_METATYPE(LineSettings::Parity)
Q_DECLARE_METATYPE(LineSettings::StopBits)
Q_DECLARE_METATYPE(PortPlatform)

// Line settings, port names and failure messages: the pure parts of the serial link.
class LineSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void rejects_data();
    void rejects();
    void portNames_data();
    void portNames();
    void failureMessageNamesPortDeviceAndReason();
};

void LineSettingsTest::parses_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("baud");
    QTest::addColumn<LineSettings::Parity>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<LineSettings::StopBits>("stopBits");

    using P = LineSettings::Parity;
    using S = LineSettings::StopBits;
    QTest::newRow("the receiver's own") << "300,N,8,1" << 300 << P::None << 8 << S::One;
    QTest::newRow("even, 7 bits, 2 stop") << "9600,E,7,2" << 9600 << P::Even << 7 << S::Two;
    QTest::newRow("odd, lower case, spaces") << " 1200 , o , 8 , 1 " << 1200 << P::Odd << 8
                                             << S::One;
    QTest::newRow("mark, 1.5 stop") << "110,M,5,1.5" << 110 << P::Mark << 5 << S::OneAndHalf;
    QTest::newRow("space") << "19200,S,6,1" << 19200 << P::Space << 6 << S::One;
    // clang-format on
}

void LineSettingsTest::parses()
{
    QFETCH(QString, text);
    QFETCH(int, baud);
    QFETCH(LineSettings::Parity, parity);
    QFETCH(int, dataBits);
    QFETCH(LineSettings::StopBits, stopBits);

    const std::optional<LineSettings> s = parseLineSettings(text);
    QVERIFY(s.has_value());
    QCOMPARE(s->baudRate, baud);
    QCOMPARE(s->parity, parity);
    QCOMPARE(s->dataBits, dataBits);
    QCOMPARE(s->stopBits, stopBits);
}

void LineSettingsTest::rejects_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("three fields") << "300,N,8";
    QTest::newRow("five fields") << "300,N,8,1,1";
    QTest::newRow("baud not a number") << "fast,N,8,1";
    QTest::newRow("baud zero") << "0,N,8,1";
    QTest::newRow("baud negative") << "-300,N,8,1";
    QTest::newRow("unknown parity") << "300,X,8,1";
    QTest::newRow("parity word") << "300,None,8,1";
    QTest::newRow("4 data bits") << "300,N,4,1";
    QTest::newRow("9 data bits") << "300,N,9,1";
    QTest::newRow("3 stop bits") << "300,N,8,3";
    // clang-format on
}

void LineSettingsTest::rejects()
{
    QFETCH(QString, text);
    QVERIFY(!parseLineSettings(text).has_value());
}

void LineSettingsTest::portNames_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<PortPlatform>("platform");
    QTest::addColumn<QString>("device");

    QTest::newRow("COM 1 on Linux") << 1 << QStringList() << PortPlatform::Unix << "/dev/ttyS0";
    QTest::newRow("COM 2 on Linux") << 2 << QStringList() << PortPlatform::Unix << "/dev/ttyS1";
    QTest::newRow("COM 2 on Windows") << 2 << QStringList() << PortPlatform::Windows << "COM2";
    QTest::newRow("COM 1 named by the environment")
        << 1 << QStringList{"RICEVITORE_COM1=/dev/ttyUSB0"} << PortPlatform::Unix
        << "/dev/ttyUSB0";
    QTest::newRow("the other port's variable does not count")
        << 2 << QStringList{"RICEVITORE_COM1=/dev/ttyUSB0"} << PortPlatform::Unix
        << "/dev/ttyS1";
    QTest::newRow("an empty variable does not count")
        << 1 << QStringList{"RICEVITORE_COM1="} << PortPlatform::Unix << "/dev/ttyS0";
    QTest::newRow("Windows with a variable")
        << 2 << QStringList{"RICEVITORE_COM2=COM7"} << PortPlatform::Windows << "COM7";
    // clang-format on
}

void LineSettingsTest::portNames()
{
    QFETCH(int, port);
    QFETCH(QStringList, environment);
    QFETCH(PortPlatform, platform);
    QFETCH(QString, device);

    QProcessEnvironment env;
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QCOMPARE(devicePathForPort(port, env, platform), device);
}

void LineSettingsTest::failureMessageNamesPortDeviceAndReason()
{
    const QString message = failureMessage(
        {LinkFailure::Kind::Open, 2, QStringLiteral("/dev/ttyUSB3"), "No such file or directory"});
    QVERIFY2(message.contains("COM 2"), qPrintable(message));
    QVERIFY2(message.contains("/dev/ttyUSB3"), qPrintable(message));
    QVERIFY2(message.contains("No such file or directory"), qPrintable(message));

    const QString lost = failureMessage({LinkFailure::Kind::Lost, 1, "/dev/pts/4", QString()});
    QVERIFY2(lost.contains("COM 1") && lost.contains("interrotta"), qPrintable(lost));
    QVERIFY(lost != message);
}

QTEST_GUILESS_MAIN(LineSettingsTest)
#include "tst_line_settings.moc"
