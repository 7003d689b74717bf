/*
 * Checks which device a COM number stands for, given an environment and a platform, and how a
 * failure of the serial link is put into words. Two of the tests are tables: a function ending in
 * _data fills the rows, and Qt Test runs the slot of the same name once for each, fetching the
 * columns by name. Platform, environment and device state are all passed in as values, so no
 * serial port is needed and every platform's rows run on any machine.
 */
#include "serial/link_failure.h"
#include "serial/port_names.h"

#include <QTest>

// Lets Qt Test keep these types in table columns. It has to stand outside any namespace and before
// the first addColumn that uses them.
Q_DECLARE_METATYPE(PortPlatform)
Q_DECLARE_METATYPE(LinkFailure::Kind)

// Port names and failure messages: the pure parts of the serial link.
class PortNamesTest : public QObject {
    Q_OBJECT

private slots:
    void portNames_data();
    void portNames();
    void failureMessageNamesPortDeviceAndReason();
    void reasonsInWords_data();
    void reasonsInWords();
};

void PortNamesTest::portNames_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<int>("port");
    // Each entry is a "NAME=value" string, taken apart in portNames().
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<PortPlatform>("platform");
    QTest::addColumn<QString>("device");

    QTest::newRow("COM 1 on Linux") << 1 << QStringList() << PortPlatform::Unix << "/dev/ttyS0";
    // Unix devices count from 0 and COM ports from 1, so port 2 is ttyS1; on Windows the number
    // stays as it is.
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
    // The variable wins on Windows too: port 2 becomes COM7, not COM2.
    QTest::newRow("Windows with a variable")
        << 2 << QStringList{"RICEVITORE_COM2=COM7"} << PortPlatform::Windows << "COM7";
    // clang-format on
}

void PortNamesTest::portNames()
{
    QFETCH(int, port);
    QFETCH(QStringList, environment);
    QFETCH(PortPlatform, platform);
    QFETCH(QString, device);

    // Starts empty, so variables set on the machine running the test play no part. Each entry is
    // split at its first "=": "RICEVITORE_COM1=" gives that name with an empty value, and a value
    // with a further "=" would stay whole.
    QProcessEnvironment env;
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QCOMPARE(devicePathForPort(port, env, platform), device);
}

void PortNamesTest::failureMessageNamesPortDeviceAndReason()
{
    const QString message = failureMessage(
        {LinkFailure::Kind::Open, 2, QStringLiteral("/dev/ttyUSB3"), "No such file or directory"});
    QVERIFY2(message.contains("COM 2"), qPrintable(message));
    QVERIFY2(message.contains("/dev/ttyUSB3"), qPrintable(message));
    QVERIFY2(message.contains("No such file or directory"), qPrintable(message));

    // A lost link with no reason given must still produce a message that names the port.
    const QString lost = failureMessage({LinkFailure::Kind::Lost, 1, "/dev/pts/4", QString()});
    QVERIFY2(lost.contains("COM 1") && lost.contains("interrotta"), qPrintable(lost));
    QVERIFY(lost != message);
}

void PortNamesTest::reasonsInWords_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<LinkFailure::Kind>("kind");
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<QString>("systemWords");
    // Whether the device's node exists and can be read are inputs like the others, so a row can
    // describe a pulled device without one.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("words");
    using K = LinkFailure::Kind;
    using E = QSerialPort::SerialPortError;
    const QString busy = QStringLiteral("porta già in uso da un altro programma");
    const QString gone = QStringLiteral("dispositivo scollegato");
    // A permission error on a readable device means that it is busy, whatever the system's words.
    // The row for no permission differs in `readable`, and there the system's words stay.
    QTest::newRow("busy: another program's lock file")
        << K::Open << E::PermissionError << "Permission error while locking the device" << true << true << busy;
    QTest::newRow("busy: held exclusively (TIOCEXCL)")
        << K::Open << E::PermissionError << "Device or resource busy" << true << true << busy;
    QTest::newRow("no permission: the system's words")
        << K::Open << E::PermissionError << "Permesso negato" << true << false << "Permesso negato";
    QTest::newRow("missing at open: the one phrase of a missing file")
        << K::Open << E::DeviceNotFoundError << "File o cartella non trovati" << false << false
        << "file o cartella inesistente";
    // Same error and words as in the later row for a device still there; only `exists` differs,
    // and it alone turns a read error into a disconnected device.
    QTest::newRow("pulled: its node gone")
        << K::Lost << E::ReadError << "Input/output error" << false << false << gone;
    // A resource error on a lost link counts as disconnected even while the node exists.
    QTest::newRow("pulled: a resource error, the node not yet gone")
        << K::Lost << E::ResourceError << "Risorsa temporaneamente non disponibile" << true << true << gone;
    QTest::newRow("pulled: another of the system's words, the same cause")
        << K::Lost << E::UnsupportedOperationError << "ioctl non appropriata per il device" << false << false << gone;
    QTest::newRow("a read error on a device still there: the system's words")
        << K::Lost << E::ReadError << "Input/output error" << true << true << "Input/output error";
    QTest::newRow("line settings refused: the system's words")
        << K::Settings << E::UnsupportedOperationError << "Invalid argument" << true << true << "Invalid argument";
    // clang-format on
}

void PortNamesTest::reasonsInWords()
{
    QFETCH(LinkFailure::Kind, kind);
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(QString, systemWords);
    QFETCH(bool, exists);
    QFETCH(bool, readable);
    QFETCH(QString, words);
    // The last two flags are both bool, so swapping them would still compile. Only the "no
    // permission" row gives them different values.
    QCOMPARE(failureReason(kind, error, systemWords, exists, readable), words);
}

// Needs no display: this main creates a QCoreApplication.
QTEST_GUILESS_MAIN(PortNamesTest)
#include "tst_line_settings.moc"
