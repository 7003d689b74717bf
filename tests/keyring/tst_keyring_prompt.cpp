/*
 * Runs the real program against a real keyring prompt, once for each way a person may treat it. A
 * zero timer set before runReceiver() plays the operator inside its event loop: it fills in the
 * settings dialog, presses OK, watches the prompt, then answers or dismisses it, or cancels the
 * dialog first. What it sees goes into locals captured by reference, and these are checked after
 * runReceiver() returns. The prompt and the stored password are reached through external tools run
 * as processes, and init() removes the default keyring before each row so that the prompt comes
 * again.
 */
#include "keyring_support.h"

#include "app/program.h"
#include "settings/command_line.h"
#include "window/form1.h"
#include "window/settings_dialog.h"

#include <QApplication>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// gnome-keyring on its first use, with its own prompter on an X server, answered with xdotool as
// a person would (tests/keyring/run-with-prompter.sh): keeping the broker's password opens
// "Choose password for new keyring", and the settings dialog waits for it however long the
// person takes.
class KeyringPromptTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void dialogWaitsForThePrompt_data();
    void dialogWaitsForThePrompt();
};

namespace {

// Also written out as "station=linea-7" in the check of the settings file, so the two change
// together.
const QString station = QStringLiteral("linea-7");

// Gives the program's trimmed standard output. An empty result may mean that it printed nothing,
// did not start or ran over 10 seconds; the exit code is not looked at. The wait blocks this
// thread, so the dialog handles no events meanwhile.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The prompter's window, once it is on the screen.
QString promptWindow()
{
    // The search prints one window id a line and the first is kept: "123\n456" gives "123". No
    // window gives an empty string, which callers take as no prompt.
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--class"), QStringLiteral("gcr-prompter")})
        .section(u'\n', 0, 0);
}

// Keys into the prompter, as typed there: it takes them once it has the focus.
void typeIntoPrompt(const QString &window, const QStringList &keys)
{
    (void)run(QStringLiteral("xdotool"),
              {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    // A leading "+" marks a key name: "+Tab" presses Tab, while other strings are typed character
    // by character, 20 ms apart. Text that itself begins with "+" can't be typed this way.
    for (const QString &key : keys)
        (void)run(QStringLiteral("xdotool"),
                  key.startsWith(u'+')
                      ? QStringList{QStringLiteral("key"), key.mid(1)}
                      : QStringList{QStringLiteral("type"), QStringLiteral("--delay"),
                                    QStringLiteral("20"), key});
}

// The new keyring's password, twice, and its "Continue".
void answerPrompt(const QString &window)
{
    const QString password = QStringLiteral("chiave-del-portachiavi");
    typeIntoPrompt(window, {password, QStringLiteral("+Tab"), password, QStringLiteral("+Return")});
}

// What the keyring holds for the station, read by the desktop's own tool.
QString lookup()
{
    // The attributes must equal those the program stores the password under, here user
    // "mqtt-password/linea-7". With no match nothing is printed, and the empty string stands for a
    // password not kept.
    return run(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("user"),
                QStringLiteral("mqtt-password/") + station, QStringLiteral("server"),
                QStringLiteral("it.ricevitore.Ricevitore")});
}

} // namespace

void KeyringPromptTest::initTestCase()
{
    // A skip here passes over every row, since the test needs the X server and prompter that the
    // script sets up.
    if (!qEnvironmentVariableIsSet("RICEVITORE_PROMPTER"))
        QSKIP("no keyring prompter: run through tests/keyring/run-with-prompter.sh");
}

void KeyringPromptTest::init()
{
    // Each case meets the first use: no keyring to keep a password in, and no prompt left open.
    QDBusInterface service(QStringLiteral("org.freedesktop.secrets"),
                           QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service"));
    const QDBusReply<QDBusObjectPath> alias =
        service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    QVERIFY2(alias.isValid(), qPrintable(alias.error().message()));
    // The service answers "/" for an alias that names no collection, and then there is nothing to
    // delete.
    if (alias.value().path() != u"/")
        QVERIFY(QDBusInterface(QStringLiteral("org.freedesktop.secrets"), alias.value().path(),
                               QStringLiteral("org.freedesktop.Secret.Collection"))
                    .call(QStringLiteral("Delete"))
                    .type() == QDBusMessage::ReplyMessage);
    // A prompt still closing from the row before would be taken by the next row for its own.
    QTRY_COMPARE_WITH_TIMEOUT(promptWindow(), QString(), 10000);
}

void KeyringPromptTest::dialogWaitsForThePrompt_data()
{
    QTest::addColumn<QString>("how");       // answer, dismiss, or cancel in the dialog
    QTest::addColumn<QString>("boxBegins"); // the box told after the dialog, if any
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<bool>("kept");

    QTest::newRow("answered after more than 3 s")
        << QStringLiteral("answer") << QString() << QStringList() << true;
    // The box is compared only up to the opening parenthesis; the words after it are left free.
    QTest::newRow("dismissed at the prompt")
        << QStringLiteral("dismiss")
        << QStringLiteral("Le impostazioni sono state salvate e sono in uso, ma il portachiavi "
                          "non ha conservato la password del broker (")
        << QStringList() << false;
    // Cancelling ends the dialog's wait, not the storing: the password is still kept once the
    // prompt is answered, so two notices are due, the second marked as an ending.
    QTest::newRow("dialog cancelled, prompt answered later")
        << QStringLiteral("cancel") << QString()
        << QStringList{QStringLiteral("Le impostazioni sono salvate e in uso, ma la password del "
                                      "broker non è conservata nel portachiavi: l'attesa è stata "
                                      "annullata. La password vale fino alla chiusura del "
                                      "programma."),
                       QStringLiteral("fine: Il portachiavi ha poi conservato la password del "
                                      "broker.")}
        << true;
}

void KeyringPromptTest::dialogWaitsForThePrompt()
{
    QFETCH(QString, how);
    QFETCH(QString, boxBegins);
    QFETCH(QStringList, notices);
    QFETCH(bool, kept);

    QTemporaryDir dir;
    const CommandLine line = parseCommandLine({QStringLiteral("ricevitore")}, homeIn(dir));
    QCOMPARE(line.action, CommandLine::Action::Run);
    const QString record = dir.filePath(QStringLiteral("registro.csv"));
    // The process id varies the password between runs, so one left in the keyring by another run
    // is not mistaken for this one's.
    const QString secret = QStringLiteral("s3greta-%1").arg(QCoreApplication::applicationPid());

    // Boxes wait for the operator: read, then closed.
    QStringList boxes;
    QTimer boxReader;
    QObject::connect(&boxReader, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                // Read and closed in the same tick, so the next tick finds the box hidden and
                // doesn't count it twice.
                boxes << box->text();
                box->accept();
            }
    });
    boxReader.start(20);
    QStringList told;
    QStringList failures;

    bool waitingShown = false;   // the dialog says it waits, with Annulla on and OK off
    bool prompted = false;       // the keyring's prompter came up
    bool waitedPast3s = false;   // still waiting, and open, after 3.5 s
    bool inEffectAtOnce = false; // the record the dialog named is there once the dialog closed
    bool closed = false;
    int result = -1;
    // The flags start at their failing values, so a step that is never reached fails its check.
    // QVERIFY is not used in here because it would return from the lambda only, leaving the
    // program running.
    QTimer::singleShot(0, [&] {
        Form1 *window = mainWindow();
        // Each early way out has its own nonzero code, so the comparison with 0 tells which step
        // failed.
        if (!window)
            return QCoreApplication::exit(98);
        window->findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
        // Guarded, as the dialog may be deleted once it closes; the later conditions test the
        // pointer before using it.
        const QPointer<SettingsDialog> dialog = window->findChild<SettingsDialog *>();
        if (!dialog)
            return QCoreApplication::exit(96);
        QObject::connect(dialog, &QDialog::finished, [&](int code) { result = code; });
        auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("mqttPassword"));
        if (!QTest::qWaitFor([&] { return password->isEnabled(); }, 20000))
            return QCoreApplication::exit(95);
        dialog->findChild<QLineEdit *>(QStringLiteral("mqttUrl"))
            ->setText(QStringLiteral("mqtt://operatore@127.0.0.1:1"));
        dialog->findChild<QLineEdit *>(QStringLiteral("station"))->setText(station);
        dialog->findChild<QLineEdit *>(QStringLiteral("recordFile"))->setText(record);
        password->setText(secret);
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QElapsedTimer sinceOk;
        // Started before the click, so the time the prompter takes to appear counts towards the
        // 3.5 seconds.
        sinceOk.start();
        buttons->button(QDialogButtonBox::Ok)->click();

        auto *note = dialog->findChild<QLabel *>(QStringLiteral("waitNote"));
        // Read straight after the click with no events run between, so the click itself must put
        // the dialog into its waiting state.
        waitingShown = dialog->isVisible() && dialog->isWaiting() && note && note->isVisible() &&
                       note->text().contains(QStringLiteral("In attesa del portachiavi")) &&
                       buttons->button(QDialogButtonBox::Cancel)->isEnabled() &&
                       !buttons->button(QDialogButtonBox::Ok)->isEnabled();
        QString prompt;
        // The condition also stores the window id, which the answer below needs.
        prompted = QTest::qWaitFor([&] { return !(prompt = promptWindow()).isEmpty(); }, 20000);
        // The person takes their time: the dialog does not give up on the keyring.
        const auto waiting = [&] { return dialog && dialog->isVisible() && dialog->isWaiting(); };
        (void)QTest::qWaitFor([&] { return !waiting(); },
                              int(qMax<qint64>(0, 3500 - sinceOk.elapsed())));
        // The wait above ends early only if the dialog stops waiting. A prompt seen after 1200 ms
        // leaves 2300 ms to wait, one seen after 4000 ms none.
        waitedPast3s = waiting() && sinceOk.elapsed() >= 3500;

        if (how == u"cancel") {
            buttons->button(QDialogButtonBox::Cancel)->click();
            closed = QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 5000);
            // Looked at before the prompt is answered, which shows that the settings don't depend
            // on the keyring's outcome.
            inEffectAtOnce = QFile::exists(record);
            answerPrompt(prompt);
            // What the keyring did once answered is told.
            (void)QTest::qWaitFor([&] { return told.size() >= 2; }, 20000);
        } else {
            if (how == u"dismiss")
                typeIntoPrompt(prompt, {QStringLiteral("+Escape")});
            else
                answerPrompt(prompt);
            closed = QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 20000);
            inEffectAtOnce = QFile::exists(record);
        }
        window->exitButton()->click();
    });
    QTimer::singleShot(90000, [] { QCoreApplication::exit(99); });
    QCOMPARE(runReceiver(line, OperatorMessages([&](const QString &m) { failures << m; },
                                                [&](const Notice &notice) {
                                                    // Notices with other causes are passed over, so they
                                                    // can't upset the comparison with the expected list.
                                                    if (notice.cause == u"keyring")
                                                        told << (notice.ended
                                                                     ? QStringLiteral("fine: ")
                                                                     : QString()) +
                                                                    notice.text;
                                                })),
             0);
    QCOMPARE(failures, QStringList());
    QVERIFY(waitingShown);
    QVERIFY(prompted);
    QVERIFY(waitedPast3s);
    QVERIFY(closed);
    // A dismissed prompt still counts as accepted, because the settings were saved. The initial -1
    // matches neither code, so a dialog that never finished fails here.
    QCOMPARE(result, how == u"cancel" ? int(QDialog::Rejected) : int(QDialog::Accepted));
    QVERIFY2(inEffectAtOnce, "the settings written are in effect once the dialog closes");
    if (boxBegins.isEmpty()) {
        QCOMPARE(boxes, QStringList());
    } else {
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(boxBegins), qPrintable(boxes.first()));
    }
    QCOMPARE(told, notices);
    QFile file(line.settingsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The password must not reach the settings file, whether or not the keyring kept it.
    QVERIFY2(written.contains("station=linea-7") && !written.contains(secret.toUtf8()),
             written.constData());
    QCOMPARE(lookup(), kept ? secret : QString());
}

QTEST_MAIN(KeyringPromptTest)
#include "tst_keyring_prompt.moc"
