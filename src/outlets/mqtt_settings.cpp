#include "outlets/mqtt_settings.h"

#include <QUrl>

#include <algorithm>

QString MqttSettings::serverUri() const
{
    const QString host6 = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2:%3").arg(tls ? u"ssl" : u"tcp", host6).arg(port);
}

QString MqttSettings::address() const
{
    if (!url.isEmpty())
        return url;
    const QString host6 = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2%3:%4")
        .arg(tls ? u"mqtts" : u"mqtt", user.isEmpty() ? QString() : user + u'@', host6)
        .arg(port);
}

QString withoutPassword(const QString &address)
{
    // The user's part ends at the address's last "@": an operator writes a password as it is,
    // "/", "?" and "#" included, which would end the host part of a well-formed URL. A path
    // with an "@" hides more than the password, never less. Read by hand: an address refused
    // is often no URL at all.
    const qsizetype schemeEnd = address.indexOf(QStringLiteral("://"));
    const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
    const qsizetype userEnd = address.lastIndexOf(u'@');
    if (userEnd < start)
        return address;
    const qsizetype colon = address.indexOf(u':', start);
    if (colon < 0 || colon > userEnd)
        return address;
    return address.left(colon + 1) + QStringLiteral("***") + address.mid(userEnd);
}

QString parseMqttUrl(const QString &text, MqttSettings &settings)
{
    const QString shown = withoutPassword(text);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"mqtt" && scheme != u"mqtts") || url.host().isEmpty())
        return QStringLiteral(
                   "indirizzo \"%1\" non valido: si attende mqtt://[utente@]host[:porta] "
                   "oppure mqtts://...")
            .arg(shown);
    if (!url.password().isEmpty())
        return QStringLiteral("la password non va nella riga di comando: usare la variabile "
                              "RICEVITORE_MQTT_PASSWORD");
    if (!url.path().isEmpty() && url.path() != u"/")
        return QStringLiteral("indirizzo \"%1\" non valido: nessun percorso dopo la porta")
            .arg(shown);
    if (url.port() == 0)
        return QStringLiteral("indirizzo \"%1\" non valido: la porta va da 1 a 65535").arg(shown);
    settings.tls = scheme == u"mqtts";
    settings.host = url.host();
    settings.port = url.port(settings.tls ? 8883 : 1883);
    settings.user = url.userName();
    settings.url = text;
    return {};
}

namespace {

// Unicode's non-characters: U+FDD0 to U+FDEF and the last two of every plane (U+FFFE, U+FFFF,
// U+1FFFE, ...). A broker that checks its UTF-8 as MQTT asks (mosquitto) drops the connection of
// a client that names one in a topic or in its client id.
bool isNonCharacter(char32_t code)
{
    return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

// What keeps `name` from being part of a topic the broker takes and routes: text that is not
// Unicode, control characters (a TAB or a line end the broker refuses), non-characters, the
// wildcards, and a leading "$", which brokers keep for their own topics and silently drop from
// clients. `what` names the name in the reason.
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
    for (const char32_t code : name.toUcs4())
        if (isNonCharacter(code))
            return QStringLiteral("%1 contiene U+%2, un codice che Unicode non assegna a nessun "
                                  "carattere e che il broker rifiuta")
                .arg(what, QString::number(uint(code), 16).toUpper().rightJustified(4, u'0'));
    return {};
}

} // namespace

QString checkStationName(const QString &station)
{
    return topicPartProblem(station, QStringLiteral("il nome della stazione"), false);
}

QString checkTopicPrefix(const QString &prefix)
{
    return topicPartProblem(prefix, QStringLiteral("il prefisso dei topic"), true);
}

QString checkDiscoveryPrefix(const QString &prefix)
{
    return topicPartProblem(prefix, QStringLiteral("il prefisso dell'annuncio alla domotica"),
                            true);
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
