/*
 * Stores, reads back and removes broker passwords in a live keyring, and checks when a receiver's
 * start takes one from there. The keyring calls answer through callbacks, so small wrappers run
 * the event loop until the answer comes and hand it back as a plain value to compare. Two tests
 * run the whole receiver in this process: a timer set beforehand drives its window from inside the
 * receiver's own event loop, and the checks follow once runReceiver has returned. What a test
 * stores can outlive it in the keyring, so each test uses station names of its own.
 */
#include "keyring_support.h"

#include "app/program.h"
#include "app/settings_commands.h"
#include "settings/command_line.h"
#include "settings/password_store.h"
#include "window/form1.h"
#include "window/settings_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

#include <unistd.h>

// Runs on a private session bus with a keyring of its own (tests/keyring/run-with-keyring.sh).
class KeyringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void passwordKeptPerStation();
    void dialogKeepsThePasswordInTheKeyringOnly();
    void environmentWinsOverTheKeyring();
    void brokerRestartsWithThePasswordOnceItArrives();
};

namespace {

// The keyring's answer, waited for: the functions under test never give up on it.
KeyringAnswer waited(const std::function<void(QObject *, KeyringAnswered)> &ask)
{
    QObject context;
    // Empty means no answer yet, which an answer with an empty password is not. The callback
    // writes here by reference, so it must not run after this function has returned.
    std::optional<KeyringAnswer> answer;
    ask(&context, [&](const KeyringAnswer &given) { answer = given; });
    // The wait handles events, without which the callback could not arrive. After 30 seconds the
    // caller gets an unavailable answer with an error text, so its comparison fails instead of the
    // test hanging.
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 30000))
        return {false, {}, QStringLiteral("the test's keyring did not answer")};
    return *answer;
}

KeyringAnswer readBack(const QString &station)
{
    return waited([&](QObject *context, KeyringAnswered answered) {
        readBrokerPassword(station, context, std::move(answered));
    });
}

// Returns the error text, which the tests expect to be empty on success. A keyring that never
// answers also shows here, as the text that waited() makes up.
QString stored(const QString &station, const QString &password)
{
    return waited([&](QObject *context, KeyringAnswered answered) {
               storeBrokerPassword(station, password, context, std::move(answered));
           })
        .error;
}

// The password the start takes from the keyring for `line`, if any.
std::optional<QString> startPassword(const CommandLine &line)
{
    QObject context;
    std::optional<QString> arrived;
    // Either callback ends the wait. A notice or a timeout leaves `arrived` unset, so the caller
    // can tell "no password came" from an empty one.
    bool told = false;
    askKeyringForPassword(
        line, &context, [&](const Notice &) { told = true; },
        [&](const QString &password) { arrived = password; });
    (void)QTest::qWaitFor([&] { return arrived.has_value() || told; }, 30000);
    return arrived;
}

// A file that cannot be opened reads as empty bytes, the same as an empty file.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test calls this before the other slots, and a skip or a failure here keeps them from running.
void KeyringTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no session bus: run through tests/keyring/run-with-keyring.sh");
    // Nothing here stores a password for this station: `available` has to be true when the keyring
    // answers, even with no password to give.
    QVERIFY2(readBack(QStringLiteral("nessuna")).available, "the test's keyring answers");
}

void KeyringTest::passwordKeptPerStation()
{
    QCOMPARE(stored(QStringLiteral("linea-1"), QStringLiteral("uno")), QString());
    QCOMPARE(stored(QStringLiteral("linea-2"), QStringLiteral("due")), QString());
    // Read only after both are stored: if the second had replaced the first, this would give
    // "due".
    QCOMPARE(readBack(QStringLiteral("linea-1")).password, QStringLiteral("uno"));
    QCOMPARE(readBack(QStringLiteral("linea-2")).password, QStringLiteral("due"));
    // An empty password takes the kept one away.
    QCOMPARE(stored(QStringLiteral("linea-1"), QString()), QString());
    // A removed password is not an error: the keyring is still available and the password comes
    // back empty.
    const KeyringAnswer gone = readBack(QStringLiteral("linea-1"));
    QVERIFY(gone.available);
    QCOMPARE(gone.password, QString());
}

void KeyringTest::dialogKeepsThePasswordInTheKeyringOnly()
{
    QTemporaryDir dir;
    const QProcessEnvironment environment = homeIn(dir);
    const CommandLine line = parseCommandLine({QStringLiteral("ricevitore")}, environment);
    QCOMPARE(line.action, CommandLine::Action::Run);
    // The process id makes the secret this run's own, so a password left by an earlier run cannot
    // satisfy the checks below.
    const QString secret = QStringLiteral("s3greta-%1").arg(QCoreApplication::applicationPid());

    bool edited = false;
    // Queued now, run once runReceiver handles events. The waits inside keep handling them, so
    // window, dialog and keyring go on working meanwhile.
    QTimer::singleShot(0, [&] {
        Form1 *window = mainWindow();
        if (!window)
            return QCoreApplication::exit(98);
        window->findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
        // Looked up straight after the trigger, so the action has to return with the dialog
        // already made and still open; a dialog that blocked until closed would stop the script
        // here.
        SettingsDialog *dialog = window->findChild<SettingsDialog *>();
        if (!dialog)
            return QCoreApplication::exit(96);
        auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("mqttPassword"));
        // The field comes on once the keyring has answered.
        edited = QTest::qWaitFor([&] { return password->isEnabled(); }, 20000);
        // The user in the address matters: for a broker without one, the start does not ask the
        // keyring.
        dialog->findChild<QLineEdit *>(QStringLiteral("mqttUrl"))
            ->setText(QStringLiteral("mqtt://operatore@127.0.0.1:1"));
        dialog->findChild<QLineEdit *>(QStringLiteral("station"))
            ->setText(QStringLiteral("linea-9"));
        password->setText(secret);
        // Turns null if the dialog is deleted on closing, so the wait below works whether it is
        // hidden or destroyed.
        const QPointer<SettingsDialog> open = dialog;
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // Closed once the keyring has kept the password.
        (void)QTest::qWaitFor([&] { return !open || !open->isVisible(); }, 20000);
        window->exitButton()->click();
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    QStringList failures;
    QCOMPARE(runReceiver(line, [&](const QString &m) { failures << m; }), 0);
    QCOMPARE(failures, QStringList());
    // Checked out here because a failed check inside the lambda would only return from the lambda.
    QVERIFY(edited);

    const QByteArray file = contentOf(line.settingsFile);
    // This comes first for a reason: with a missing file contentOf gives empty bytes, and the next
    // check would pass without having looked at anything.
    QVERIFY2(file.contains("station=linea-9"), file.constData());
    QVERIFY2(!file.contains(secret.toUtf8()), "the password is not in the settings file");
    QCOMPARE(readBack(QStringLiteral("linea-9")).password, secret);

    // The next start takes it from the keyring.
    const CommandLine next = parseCommandLine({QStringLiteral("ricevitore")}, environment);
    // The arguments name no broker this time; the address comes from what the dialog saved.
    QVERIFY(next.mqtt);
    // Parsing leaves the password empty; fetching it is the separate step that startPassword waits
    // for.
    QCOMPARE(next.mqtt->password, QString());
    QCOMPARE(startPassword(next), std::optional(secret));
}

void KeyringTest::environmentWinsOverTheKeyring()
{
    // The two sources hold different passwords, so the comparison shows which one was used.
    QCOMPARE(stored(QStringLiteral("linea-5"), QStringLiteral("dal-portachiavi")), QString());
    QTemporaryDir dir;
    QProcessEnvironment environment = homeIn(dir);
    environment.insert(QStringLiteral("RICEVITORE_MQTT_PASSWORD"), QStringLiteral("dall-ambiente"));
    const QStringList arguments{QStringLiteral("ricevitore"), QStringLiteral("--mqtt"),
                                QStringLiteral("mqtt://op@broker"), QStringLiteral("--station"),
                                QStringLiteral("linea-5")};
    CommandLine line = parseCommandLine(arguments, environment);
    QCOMPARE(line.mqtt->password, QStringLiteral("dall-ambiente"));
    QVERIFY(!wantsKeyringPassword(line));

    // Same arguments without the variable: the keyring's password is now taken, so it was there
    // all along and the variable had kept it out.
    environment.remove(QStringLiteral("RICEVITORE_MQTT_PASSWORD"));
    line = parseCommandLine(arguments, environment);
    QCOMPARE(startPassword(line), std::optional(QStringLiteral("dal-portachiavi")));

    // Without a user the broker gets no password: none is taken.
    QStringList anonymous = arguments;
    // Index 2 is the broker's address, after the program name and "--mqtt".
    anonymous[2] = QStringLiteral("mqtt://broker");
    line = parseCommandLine(anonymous, environment);
    QVERIFY(!wantsKeyringPassword(line));
}

namespace {

// Debian's mosquitto that takes only the user and password given, on a free port.
class AuthBroker {
public:
    // Each early return leaves `started` false, which the test checks before going on.
    AuthBroker(const QString &user, const QString &password)
    {
        // Listening without a port number makes the system pick a free one. The probe closes
        // before the broker starts, as both cannot listen on it.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return;
        port = probe.serverPort();
        probe.close();
        const QString passwords = dir_.filePath(QStringLiteral("passwd"));
        if (QProcess::execute(
                QStringLiteral("mosquitto_passwd"),
                {QStringLiteral("-b"), QStringLiteral("-c"), passwords, user, password}) != 0)
            return;
        QFile config(dir_.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous false\n"
                                    "password_file %2\npersistence false\n")
                         .arg(port)
                         .arg(passwords)
                         .toUtf8());
        // Started by root, the broker would become the mosquitto user, which cannot read our
        // folder.
        if (geteuid() == 0)
            config.write("user root\n");
        // Closing writes out what QFile still buffers, so the broker reads a complete
        // configuration.
        config.close();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config.fileName()});
        // A started process may not be listening yet, so connections are tried, up to 200 ms each,
        // until one succeeds or ten seconds pass.
        started = process_.waitForStarted() &&
                  QTest::qWaitFor(
                      [&] {
                          QTcpSocket socket;
                          socket.connectToHost(QHostAddress::LocalHost, quint16(port));
                          return socket.waitForConnected(200);
                      },
                      10000);
    }
    ~AuthBroker()
    {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    AuthBroker(const AuthBroker &) = delete;
    AuthBroker &operator=(const AuthBroker &) = delete;

    // Takes the output out of the process: a second call gives only what was written since.
    [[nodiscard]] QString errors() { return QString::fromLocal8Bit(process_.readAll()); }

    bool started = false;
    int port = 0;

private:
    // Declared before process_ and so destroyed after it: the broker's files stay until its
    // process is gone.
    QTemporaryDir dir_;
    QProcess process_;
};

} // namespace

void KeyringTest::brokerRestartsWithThePasswordOnceItArrives()
{
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty())
        QSKIP("mosquitto is not installed");
    const QString secret = QStringLiteral("dal-portachiavi-4");
    QCOMPARE(stored(QStringLiteral("linea-4"), secret), QString());
    AuthBroker broker(QStringLiteral("operatore"), secret);
    QVERIFY2(broker.started, qPrintable(broker.errors()));

    QTemporaryDir dir;
    const CommandLine line =
        parseCommandLine({QStringLiteral("ricevitore"), QStringLiteral("--mqtt"),
                          QStringLiteral("mqtt://operatore@127.0.0.1:%1").arg(broker.port),
                          QStringLiteral("--station"), QStringLiteral("linea-4")},
                         homeIn(dir));
    QCOMPARE(line.action, CommandLine::Action::Run);
    // The start itself has no password: the keyring gives it once the window is up.
    QCOMPARE(line.mqtt->password, QString());

    // The station's status as the broker keeps it, read with the station's own credentials.
    const auto status = [&] {
        // "-C 1" ends the command after one message and "-W 1" after a second without any, so a
        // try is short and gives empty bytes when no status is there. The wait handles events
        // because the receiver under test lives in this same process and must go on connecting.
        QProcess sub;
        sub.start(QStringLiteral("mosquitto_sub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(broker.port), QStringLiteral("-u"), QStringLiteral("operatore"),
                   QStringLiteral("-P"), secret, QStringLiteral("-t"),
                   QStringLiteral("ricevitore/linea-4/status"), QStringLiteral("-C"),
                   QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1")});
        (void)QTest::qWaitFor([&] { return sub.state() == QProcess::NotRunning; }, 5000);
        return sub.readAllStandardOutput().trimmed();
    };
    QByteArray seen;
    // Asks again until the status is "online" or 30 seconds pass, then closes the window either
    // way. `seen` keeps the last answer, so a failed comparison shows it.
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([&] { return (seen = status()) == "online"; }, 30000);
        if (Form1 *window = mainWindow())
            window->exitButton()->click();
    });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
    QStringList failures;
    QCOMPARE(runReceiver(line, [&](const QString &m) { failures << m; }), 0);
    QCOMPARE(failures, QStringList());
    // The broker refuses anonymous clients and the start had no password, so "online" means the
    // receiver connected again with the one from the keyring.
    QCOMPARE(seen, QByteArray("online"));
}

QTEST_MAIN(KeyringTest)
#include "tst_keyring.moc"
