/*
 * Puts a Secret Service that never replies on the session bus, runs the whole receiver against it
 * and checks that the main window is shown before the keyring notice is told. The run blocks
 * inside runReceiver(), so the checks that need a live window sit in a timer queued beforehand,
 * which also ends the run by clicking the exit button. What the callbacks gather meanwhile is
 * compared once the run has returned.
 */
#include "keyring_support.h"

#include "app/program.h"
#include "app/settings_commands.h"
#include "settings/command_line.h"
#include "window/form1.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

// A keyring that never answers, at the start: the Secret Service's name is on the bus, and
// every call to it waits for ever (tests/keyring/run-on-bus.sh). The window must not wait with
// it.
class SilentKeyringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowShowsBeforeTheKeyringAnswers();
};

namespace {

// Takes every call under the Secret Service's path and answers none.
class SilentKeyring final : public QDBusVirtualObject {
public:
    // Returning true claims the message as handled, so Qt sends no error reply in our place and
    // the caller is left waiting.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.type() == QDBusMessage::MethodCallMessage)
            ++calls;
        return true;
    }
    [[nodiscard]] QString introspect(const QString &) const override { return {}; }

    int calls = 0;
};

// The notices told when the main window is first shown.
class ShowWatch final : public QObject {
public:
    explicit ShowWatch(const QStringList &told) : told_(told) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Installed on the application, the filter sees the events of all its objects: it picks
        // out the Form1, and only its first show, so that a later one cannot overwrite the
        // snapshot.
        if (event->type() == QEvent::Show && qobject_cast<Form1 *>(watched) && !shown) {
            shown = true;
            toldAtShow = told_;
        }
        return false;
    }

    bool shown = false;
    QStringList toldAtShow;

private:
    // A reference, so that the list is read as it stands at the show event; it must outlive the
    // watch.
    const QStringList &told_;
};

} // namespace

void SilentKeyringTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no session bus: run through tests/keyring/run-on-bus.sh");
}

void SilentKeyringTest::windowShowsBeforeTheKeyringAnswers()
{
    // A connection of its own, as a daemon's would be.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent"));
    QVERIFY(bus.isConnected());
    SilentKeyring keyring;
    QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &keyring,
                                      QDBusConnection::SubPath));
    // The name is claimed after the object is in place, so whoever finds the name also finds the
    // object behind it.
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));

    QTemporaryDir dir;
    const CommandLine line =
        parseCommandLine({QStringLiteral("ricevitore"), QStringLiteral("--mqtt"),
                          QStringLiteral("mqtt://operatore@127.0.0.1:1"),
                          QStringLiteral("--station"), QStringLiteral("linea-3")},
                         homeIn(dir));
    QCOMPARE(line.action, CommandLine::Action::Run);
    // The address gives a user but no password; without this check a run that never turned to the
    // keyring would go unnoticed until the end.
    QVERIFY(wantsKeyringPassword(line));

    QStringList told;
    ShowWatch watch(told);
    qApp->installEventFilter(&watch);
    bool exposed = false;
    QTimer::singleShot(0, [&] {
        Form1 *window = mainWindow();
        if (!window)
            return QCoreApplication::exit(98);
        // The window is up while the keyring keeps its answer; then the notice says so.
        (void)QTest::qWaitFor([&] { return !told.isEmpty(); }, 30000);
        // Taken before the click, while the window is still up; windowHandle() is null until there
        // is a native window.
        exposed =
            window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
        window->exitButton()->click();
    });
    // Longer than the 30 s wait above, so a notice that fails to come is reported by the
    // comparisons below, and 99 is left for a run that does not end.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
    QStringList failures;
    QCOMPARE(runReceiver(line, OperatorMessages([&](const QString &m) { failures << m; },
                                                [&](const Notice &notice) {
                                                    if (notice.cause == u"keyring")
                                                        told << notice.text;
                                                })),
             0);
    qApp->removeEventFilter(&watch);

    QCOMPARE(failures, QStringList());
    QVERIFY(watch.shown);
    // Nothing told yet at the first show: the notice came after the window.
    QCOMPARE(watch.toldAtShow, QStringList());
    QVERIFY2(keyring.calls > 0, "the keyring was asked");
    QVERIFY(exposed);
    QCOMPARE(told, QStringList{QStringLiteral(
                       "Il portachiavi non ha ancora dato la password del broker: il "
                       "collegamento al broker procede senza. Se il portachiavi chiede di essere "
                       "sbloccato, rispondere alla sua richiesta: la password arriverà da sola.")});
}

QTEST_MAIN(SilentKeyringTest)
#include "tst_keyring_silent.moc"
