/*
 * Puts the failure codes of a broker connection or subscription into Italian words, and tries a
 * bare TCP connection for the cases where the code says too little. needsProbe() is true just
 * where refusal() has no words for the code; what probeBroker() then reports goes into
 * brokerReason() together with that code. The probe waits on the event loop, not in the call, and
 * hands its result to a callback.
 */
#include "outlets/broker_reason.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int probeMilliseconds = 5000;

// A refusal the broker sent in its CONNACK, in words, with its code for whoever reads the
// broker's documentation or log. The library gives a CONNACK's return code as the failure's
// code (1 to 255) and its own troubles as negative codes; MQTT 3.1.1 names 1 to 5, and a broker
// of MQTT 5 may answer with one of that version's reason codes (128 and up) all the same.
QString refusal(int code)
{
    QString words;
    switch (code) {
    // Codes that share a text are the same refusal in the two numberings: 1 in MQTT 3.1.1 is 132
    // in MQTT 5.
    case 1:
    case 132:
        words = QStringLiteral("il broker non accetta questa versione del protocollo MQTT");
        break;
    case 2:
    case 133:
        words = QStringLiteral("il broker rifiuta l'identificativo del client (il nome della "
                               "stazione)");
        break;
    case 3:
    case 136:
    case 137:
        words = QStringLiteral("il servizio MQTT del broker non è disponibile");
        break;
    case 4:
    case 134:
        words = QStringLiteral("nome utente o password non accettati dal broker");
        break;
    case 5:
    case 135:
        words = QStringLiteral("il broker non autorizza l'accesso (nome utente o password)");
        break;
    case 129:
    case 130:
        words = QStringLiteral("il broker non riconosce la richiesta di connessione");
        break;
    case 138:
        words = QStringLiteral("il broker ha escluso questo client");
        break;
    case 140:
        words = QStringLiteral("il broker chiede un metodo di autenticazione diverso");
        break;
    case 149:
        words = QStringLiteral("il broker giudica troppo grande la richiesta di connessione");
        break;
    case 151:
        words = QStringLiteral("il broker ha raggiunto un suo limite e rifiuta altre connessioni");
        break;
    case 153:
        words = QStringLiteral("il broker rifiuta l'ultimo messaggio (lo stato \"offline\")");
        break;
    case 156:
    case 157:
        words = QStringLiteral("il broker rimanda a un altro server");
        break;
    default:
        // Zero and negative codes are no answer of the broker, and the empty text tells both
        // callers so. A positive code without a case, such as 200, still gets the general words
        // and its number.
        if (code <= 0)
            return {};
        words = QStringLiteral("il broker rifiuta la connessione");
    }
    return QStringLiteral("%1 (risposta CONNACK del broker, codice %2)").arg(words).arg(code);
}

} // namespace

bool needsProbe(int code)
{
    return refusal(code).isEmpty();
}

QString brokerReason(int code, std::optional<BrokerReach> reach, bool tls)
{
    QString words = refusal(code);
    // The broker's own answer wins: with code 5, what the probe met is not looked at.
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
            // TCP got through, so the trouble lies above it: in the TLS handshake, or in what the
            // other end speaks.
            words = tls ? QStringLiteral("la connessione sicura (TLS) non riesce: certificato non "
                                         "valido o broker senza TLS su quella porta")
                        : QStringLiteral("il broker non risponde come un broker MQTT");
            break;
        }
    }
    // Still empty when the code is zero or negative and no probe was made.
    return words.isEmpty() ? QStringLiteral("broker non raggiungibile") : words;
}

QString subscriptionRefusal(int code)
{
    QString words;
    switch (code) {
    case 135:
        words = QStringLiteral("il broker non autorizza questo client a leggerlo");
        break;
    case 143:
        words = QStringLiteral("il broker non accetta quel filtro di topic");
        break;
    case 151:
        words = QStringLiteral("il broker ha raggiunto un suo limite di iscrizioni");
        break;
    // MQTT 3.1.1's 128 ends here, its number still shown in the text.
    default:
        words = QStringLiteral("il broker rifiuta l'iscrizione");
    }
    return QStringLiteral("%1 (risposta SUBACK del broker, codice %2)").arg(words).arg(code);
}

void probeBroker(const QString &host, int port, QObject *context,
                 std::function<void(BrokerReach)> done)
{
    // The context owns the socket and the socket owns the timer: when the context goes, both go
    // with it and no connection is left to call `done`.
    auto *socket = new QTcpSocket(context);
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    // Each connection below holds its own copy of this lambda, so the mark that the probe is over
    // is kept on the socket, which the copies share.
    auto finish = [socket, done = std::move(done)](BrokerReach reach) {
        // Once: the first of connected, error and timeout.
        if (socket->property("told").toBool())
            return;
        socket->setProperty("told", true);
        socket->abort();
        // Not deleted at once, because this may run inside one of the socket's own signals.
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
    // Started before the connect, so that the limit covers the name lookup too.
    timer->start(probeMilliseconds);
    // The port must lie within 0 to 65535: the cast keeps the low 16 bits, and 65537 would become
    // 1.
    socket->connectToHost(host, quint16(port));
}
