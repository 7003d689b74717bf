#include "outlets/broker_reason.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int probeMilliseconds = 5000;

QString refusal(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("il broker non accetta questa versione del protocollo MQTT");
    case 2:
        return QStringLiteral("il broker rifiuta il nome del client");
    case 3:
        return QStringLiteral("il servizio MQTT del broker non è disponibile");
    case 4:
        return QStringLiteral("nome utente o password non accettati dal broker");
    case 5:
        return QStringLiteral("il broker non autorizza l'accesso (nome utente o password)");
    default:
        return {};
    }
}

} // namespace

bool needsProbe(int code)
{
    return refusal(code).isEmpty();
}

QString brokerReason(int code, std::optional<BrokerReach> reach, bool tls)
{
    QString words = refusal(code);
    if (words.isEmpty() && reach) {
        switch (*reach) {
        case BrokerReach::NameNotFound:
            words = QStringLiteral("nome del broker non trovato");
            break;
        case BrokerReach::Refused:
            words =
                QStringLiteral("connessione rifiutata: nessun broker in ascolto su quella porta");
            break;
        case BrokerReach::Unreachable:
            words = QStringLiteral("broker non raggiungibile");
            break;
        case BrokerReach::Answered:
            words = tls ? QStringLiteral("la connessione sicura (TLS) non riesce: certificato non "
                                         "valido o broker senza TLS su quella porta")
                        : QStringLiteral("il broker non risponde come un broker MQTT");
            break;
        }
    }
    return words.isEmpty() ? QStringLiteral("broker non raggiungibile") : words;
}

void probeBroker(const QString &host, int port, QObject *context,
                 std::function<void(BrokerReach)> done)
{
    auto *socket = new QTcpSocket(context);
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    auto finish = [socket, done = std::move(done)](BrokerReach reach) {
        // Once: the first of connected, error and timeout.
        if (socket->property("told").toBool())
            return;
        socket->setProperty("told", true);
        socket->abort();
        socket->deleteLater();
        done(reach);
    };
    QObject::connect(socket, &QTcpSocket::connected, socket,
                     [finish] { finish(BrokerReach::Answered); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                     [finish](QAbstractSocket::SocketError error) {
                         switch (error) {
                         case QAbstractSocket::HostNotFoundError:
                             finish(BrokerReach::NameNotFound);
                             break;
                         case QAbstractSocket::ConnectionRefusedError:
                             finish(BrokerReach::Refused);
                             break;
                         default:
                             finish(BrokerReach::Unreachable);
                         }
                     });
    QObject::connect(timer, &QTimer::timeout, socket,
                     [finish] { finish(BrokerReach::Unreachable); });
    timer->start(probeMilliseconds);
    socket->connectToHost(host, quint16(port));
}
