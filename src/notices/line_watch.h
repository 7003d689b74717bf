#pragma once

#include "outlets/frame_outlet.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

// "Nessuna trama decodificata dalle 14:02:11", in local time.
[[nodiscard]] QString silentNote(const QDateTime &since);
// The notice of a silent line: the port, its device and since when ("Porta COM 1 (/dev/ttyS0):
// nessuna trama decodificata dalle 14:02:11. ..."), and its summary's words.
[[nodiscard]] QString silentNotice(const QString &port, const QString &device,
                                   const QDateTime &since);
[[nodiscard]] QString silentTitle();

// Tells a receiving line that has gone silent: no frame decoded for `silentMilliseconds` while
// the port is open for reception (a transmitter switched off, a cable pulled out of it, with the
// adapter still there). One single-shot timer, set again at each decode: nothing runs while
// frames come.
class LineWatch final : public QObject {
    Q_OBJECT

public:
    static constexpr int silentMilliseconds = 10000;

    explicit LineWatch(QObject *parent = nullptr);

    // The port is open for reception (a run started, a lost line back).
    void receiving();
    // A frame decoded at `at` (UTC): the time the frame's record carries too, so that "since"
    // and the record name the same instant.
    void decoded(const QDateTime &at = QDateTime::currentDateTimeUtc());
    // Lost while the program keeps watch for it.
    void lost();
    // Closed by the operator (stop, another port, the end) or after a failure.
    void closed();

    [[nodiscard]] LineState state() const { return state_; }
    // The last decode, or the start of reception when nothing was decoded since.
    [[nodiscard]] QDateTime since() const { return since_; }

signals:
    void stateChanged(LineState state);

private:
    void become(LineState state);

    LineState state_ = LineState::Closed;
    QDateTime since_;
    QTimer silence_;
};
