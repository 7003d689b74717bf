/*
 * Follows whether an open line still brings frames, and words the notices for one that does not.
 * receiving() and decoded() restart a single-shot timer, and its timeout turns Receiving into
 * Silent; lost() and closed() stop it. Each change of state goes through become().
 */
#include "notices/line_watch.h"

QString silentNote(const QDateTime &since)
{
    return QStringLiteral("Nessuna trama decodificata dalle %1")
        .arg(since.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
}

QString silentNotice(const QString &port, const QString &device, const QDateTime &since)
{
    // One arg() call fills all three places at once, so a "%3" inside a port or device name is not
    // replaced in turn.
    return QStringLiteral("Porta %1 (%2): nessuna trama decodificata dalle %3.\n"
                          "Il trasmettitore non trasmette o la linea è staccata; le letture "
                          "mostrate non sono aggiornate.")
        .arg(port, device, since.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
}

QString silentTitle()
{
    return QStringLiteral("Nessun dato dal trasmettitore");
}

LineWatch::LineWatch(QObject *parent) : QObject(parent)
{
    silence_.setSingleShot(true);
    // A coarse timer may fire a twentieth early: half a second before the line is silent.
    silence_.setTimerType(Qt::PreciseTimer);
    silence_.setInterval(silentMilliseconds);
    connect(&silence_, &QTimer::timeout, this, [this] {
        if (state_ == LineState::Receiving)
            become(LineState::Silent);
    });
}

void LineWatch::receiving()
{
    // A run started on a line already receiving (or silent) changes nothing of what it says.
    if (state_ == LineState::Receiving || state_ == LineState::Silent)
        return;
    since_ = QDateTime::currentDateTimeUtc();
    silence_.start();
    become(LineState::Receiving);
}

void LineWatch::decoded(const QDateTime &at)
{
    // Set before become(), so that whoever hears stateChanged reads the new time. With decodes at
    // 0 s and 12 s, the line is Silent from 10 s and Receiving again at 12.
    since_ = at;
    silence_.start();
    become(LineState::Receiving);
}

void LineWatch::lost()
{
    silence_.stop();
    become(LineState::Lost);
}

void LineWatch::closed()
{
    silence_.stop();
    become(LineState::Closed);
}

void LineWatch::become(LineState state)
{
    // A repeated state emits nothing, so a stream of decodes signals only its first.
    if (state == state_)
        return;
    state_ = state;
    emit stateChanged(state);
}
