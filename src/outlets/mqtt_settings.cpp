#include "outlets/mqtt_settings.h"

#include <QUrl>

#include <algorithm>

QString MqttSettings::serverUri() const
{
    const QString host6 = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2:%3").arg(tls ? u"ssl" : u"tcp", host6).arg(port);
}

QString parseMqttUrl(const QString &text, MqttSettings &settings)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"mqtt" && scheme != u"mqtts") || url.host().isEmpty())
        return QStringLiteral(
                   "indirizzo \"%1\" non valido: si attende mqtt://[utente@]host[:porta] "
                   "oppure mqtts://...")
            .arg(text);
    if (!url.password().isEmpty())
        return QStringLiteral("la password non va nella riga di comando: usare la variabile "
                              "RICEVITORE_MQTT_PASSWORD");
    if (!url.path().isEmpty() && url.path() != u"/")
        return QStringLiteral("indirizzo \"%1\" non valido: nessun percorso dopo la porta")
            .arg(text);
    if (url.port() == 0)
        return QStringLiteral("indirizzo \"%1\" non valido: la porta va da 1 a 65535").arg(text);
    settings.tls = scheme == u"mqtts";
    settings.host = url.host();
    settings.port = url.port(settings.tls ? 8883 : 1883);
    settings.user = url.userName();
    return {};
}

namespace {

// What keeps `name` from being part of a topic the broker takes and routes: text that is not
// Unicode, control characters (a TAB or a line end the broker refuses), the wildcards, and a
// leading "$", which brokers keep for their own topics and silently drop from clients. `what`
// names the name in the reason.
QString topicPartProblem(const QString &name, const QString &what, bool levelsAllowed)
{
    if (name.isEmpty())
        return QStringLiteral("%1 è vuoto").arg(what);
    if (!name.isValidUtf16())
        return QStringLiteral("%1 non è un testo Unicode valido").arg(what);
    if (name.startsWith(u'$'))
        return QStringLiteral("%1 \"%2\" inizia con \"$\", riservato al broker").arg(what, name);
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("%1 contiene un carattere di controllo (codice %2)")
                .arg(what)
                .arg(c.unicode());
        if (c == u'+' || c == u'#' || (!levelsAllowed && c == u'/'))
            return QStringLiteral("%1 \"%2\" contiene \"%3\"").arg(what, name, c);
    }
    return {};
}

} // namespace

QString checkStationName(const QString &station)
{
    return topicPartProblem(station, QStringLiteral("il nome della stazione"), false);
}

QString checkTopicPrefix(const QString &prefix)
{
    return topicPartProblem(prefix, QStringLiteral("il prefisso degli argomenti"), true);
}

QString checkTopicLength(const MqttSettings &settings)
{
    // The longest of the station's topics; the client's name holds the station too.
    const qsizetype longest =
        std::max({settings.frameTopic().toUtf8().size(), settings.statusTopic().toUtf8().size(),
                  settings.instanceTopic().toUtf8().size()});
    if (longest > maxTopicBytes)
        return QStringLiteral("gli argomenti del prefisso e della stazione superano %1 byte "
                              "(sono %2)")
            .arg(maxTopicBytes)
            .arg(longest);
    return {};
}

QString stationId(const QString &station)
{
    QString id;
    id.reserve(station.size());
    for (const char byte : station.toUtf8()) {
        const auto u = static_cast<unsigned char>(byte);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')
            id += QChar(u);
        else if (u == '_')
            id += QStringLiteral("__");
        else
            id += u'_' + QStringLiteral("%1").arg(u, 2, 16, QChar(u'0'));
    }
    return id;
}
