#include "outlets/mqtt_settings.h"

#include <QUrl>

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
    settings.tls = scheme == u"mqtts";
    settings.host = url.host();
    settings.port = url.port(settings.tls ? 8883 : 1883);
    settings.user = url.userName();
    return {};
}

QString checkStationName(const QString &station)
{
    if (station.isEmpty())
        return QStringLiteral("il nome della stazione è vuoto");
    for (QChar c : {u'+', u'#', u'/'})
        if (station.contains(c))
            return QStringLiteral("il nome della stazione \"%1\" contiene \"%2\"").arg(station, c);
    return {};
}

QString checkTopicPrefix(const QString &prefix)
{
    if (prefix.isEmpty())
        return QStringLiteral("il prefisso degli argomenti è vuoto");
    for (QChar c : {u'+', u'#'})
        if (prefix.contains(c))
            return QStringLiteral("il prefisso \"%1\" contiene \"%2\"").arg(prefix, c);
    return {};
}
