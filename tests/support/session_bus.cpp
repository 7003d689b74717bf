/*
 * Runs a private D-Bus daemon and, on it, the recording notification server, both as child
 * processes. The bus must be started before a server is built on it, because the server copies the
 * address at construction. Commands go to the server's stdin as lines, and its JSON lines come
 * back through calls(), which the other readers rely on.
 */
#include "session_bus.h"

#include "child_process.h"

#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

SessionBus::SessionBus() = default;

SessionBus::~SessionBus()
{
    // SIGKILL follows only when SIGTERM has not ended the daemon within three seconds.
    if (signalChild(daemon_, SIGTERM) && !daemon_.waitForFinished(3000) &&
        signalChild(daemon_, SIGKILL))
        daemon_.waitForFinished(3000);
}

bool SessionBus::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        errorText_ = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    daemon_.setProgram(program);
    // Without forking, the daemon stays the direct child that the destructor can signal and wait
    // for.
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) {
        errorText_ = daemon_.errorString();
        return false;
    }
    // Waits for a whole line, up to 50 times 100 ms, since readLine() would also hand over half an
    // address.
    for (int i = 0; i < 50 && !daemon_.canReadLine(); ++i)
        daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) {
        errorText_ = QStringLiteral("dbus-daemon gave no address: ") +
                     QString::fromUtf8(daemon_.readAllStandardError());
        return false;
    }
    return true;
}

QDBusConnection SessionBus::connect(const QString &name) const
{
    return QDBusConnection::connectToBus(address_, name);
}

RecordingNotificationServer::RecordingNotificationServer(const SessionBus &bus)
    : address_(bus.address())
{
}

RecordingNotificationServer::~RecordingNotificationServer()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.write("quit\n");
    if (!process_.waitForFinished(3000) && signalChild(process_, SIGKILL))
        process_.waitForFinished(3000);
}

bool RecordingNotificationServer::start()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child sees this address; the test's own environment stays as it was.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    process_.setProcessEnvironment(environment);
    // Errors go on to the test's stderr, which keeps stdout purely for the JSON lines.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(NOTIFICATION_SERVER), {});
    if (!process_.waitForStarted(5000))
        return false;
    // Ready once it owns the name.
    for (int i = 0; i < 100 && !ready_; ++i) {
        // calls() is run for its side effect: it sets ready_ when the "ready" line has arrived.
        // The wait ends after about five seconds.
        process_.waitForReadyRead(50);
        (void)calls();
    }
    return ready_;
}

QList<QJsonObject> RecordingNotificationServer::calls()
{
    // Does not wait for output. A line that has come only in part stays in partial_ until a later
    // call brings its newline.
    partial_ += process_.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = partial_.indexOf('\n')) >= 0) {
        const QByteArray line = partial_.left(end);
        partial_.remove(0, end + 1);
        const QJsonObject call = QJsonDocument::fromJson(line).object();
        // The "ready" line never enters the list, and a line that is not a JSON object parses as
        // empty and is dropped.
        if (call.value(QStringLiteral("call")) == QStringLiteral("ready"))
            ready_ = true;
        else if (!call.isEmpty())
            calls_ << call;
    }
    return calls_;
}

QList<QJsonObject> RecordingNotificationServer::notifications()
{
    QList<QJsonObject> notify;
    for (const QJsonObject &call : calls())
        if (call.value(QStringLiteral("call")) == QStringLiteral("Notify"))
            notify << call;
    return notify;
}

void RecordingNotificationServer::invoke(uint id, const QString &action)
{
    // The server splits the line at spaces and wants exactly three words, so an action that is
    // empty or contains a space is ignored.
    process_.write(QStringLiteral("invoke %1 %2\n").arg(id).arg(action).toUtf8());
    // Waits for the pipe to take the line, not for the server to act on it.
    process_.waitForBytesWritten(1000);
}

void RecordingNotificationServer::dismiss(uint id)
{
    // The server answers with NotificationClosed and reason 2, where a CloseNotification call
    // gives 3.
    process_.write(QStringLiteral("close %1\n").arg(id).toUtf8());
    process_.waitForBytesWritten(1000);
}
