// A notification server for the tests, on the session bus the environment names: it takes the
// desktop's notifications as a real one does, shows nothing, and writes every call to stdout
// as one JSON object a line. A line "invoke ID KEY" on stdin makes it say that the operator
// chose action KEY on notification ID; "close ID" that the operator dismissed it (the server
// says NotificationClosed and records nothing). The tests
// steer it further on the bus itself, at /it/ricevitore/Test (interface it.ricevitore.Test),
// so that what they ask comes in turn with the calls of the same connection: Recorded() says
// how many calls it has written, Hold(true) keeps the answers to Notify until Hold(false) (a
// server that takes too long), WithoutId(true) answers Notify with 0 (a server that names no
// notification).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

uint recorded = 0;

void record(const QJsonObject &call)
{
    if (call.value(QStringLiteral("call")) != QStringLiteral("ready"))
        ++recorded;
    std::fputs(QJsonDocument(call).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

class NotificationServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    using QObject::QObject;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(appIcon)
        const uint id = replacesId != 0 ? replacesId : ++last_;
        // Each hint's value, and its D-Bus type as it came ("y" a byte, "i" an int32): the
        // Notifications protocol types some hints, and a server ignores one of another type.
        QJsonObject hintsJson, hintTypes;
        for (auto it = hints.cbegin(); it != hints.cend(); ++it) {
            const QVariant &value = it.value();
            hintsJson.insert(it.key(), value.metaType() == QMetaType::fromType<uchar>()
                                           ? QJsonValue(int(value.value<uchar>()))
                                           : QJsonValue::fromVariant(value));
            hintTypes.insert(it.key(),
                             QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType())));
        }
        record({{"call", "Notify"},
                {"id", qint64(id)},
                {"app", appName},
                {"replaces", qint64(replacesId)},
                {"summary", summary},
                {"body", body},
                {"actions", QJsonArray::fromStringList(actions)},
                {"hints", hintsJson},
                {"hintTypes", hintTypes},
                {"expire", expireTimeout}});
        const uint answer = withoutId ? 0 : id;
        if (holding) {
            setDelayedReply(true);
            held << message().createReply(QVariant::fromValue(answer));
        }
        return answer;
    }
    void CloseNotification(uint id)
    {
        record({{"call", "CloseNotification"}, {"id", qint64(id)}});
        emit NotificationClosed(id, 3);
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("test-notification-server");
    }

signals:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

public:
    void command(const QString &line)
    {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.size() == 3 && words[0] == u"invoke")
            emit ActionInvoked(words[1].toUInt(), words[2]);
        else if (words.size() == 2 && words[0] == u"close")
            emit NotificationClosed(words[1].toUInt(), 2);
        else if (words.size() == 1 && words[0] == u"quit")
            QCoreApplication::quit();
    }

    bool holding = false;
    bool withoutId = false;
    QList<QDBusMessage> held;

private:
    uint last_ = 0;
};

class TestControl final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "it.ricevitore.Test")

public:
    explicit TestControl(NotificationServer &server) : server_(server) {}

public slots:
    uint Recorded() { return recorded; }
    void Hold(bool on)
    {
        server_.holding = on;
        if (on)
            return;
        for (const QDBusMessage &reply : std::as_const(server_.held))
            QDBusConnection::sessionBus().send(reply);
        server_.held.clear();
    }
    void WithoutId(bool on) { server_.withoutId = on; }

private:
    NotificationServer &server_;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus\n");
        return 2;
    }
    NotificationServer server;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 2;
    }
    TestControl control(server);
    if (!bus.registerObject(QStringLiteral("/it/ricevitore/Test"), &control,
                            QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 2;
    }
    record({{"call", "ready"}});
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &server, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            QCoreApplication::quit();
            return;
        }
        server.command(QString::fromStdString(line));
    });
    return QCoreApplication::exec();
}

#include "notification_server.moc"
