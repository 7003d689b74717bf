#pragma once

#include "serial/serial_link.h"

#include <QStringList>

#include <deque>
#include <functional>

// A scripted serial link: chunks queued by the test arrive one per read while the port is
// open. Every operation is logged so tests can check what the program did to the port.
class FakeLink final : public SerialLink {
    Q_OBJECT

public:
    void setCommPort(int commPort) override;
    [[nodiscard]] int commPort() const override { return commPort_; }
    [[nodiscard]] QString devicePath() const override
    {
        return QStringLiteral("/dev/fake%1").arg(commPort_);
    }
    void setSettings(const LineSettings &settings) override;
    void setInputLen(int length) override;
    [[nodiscard]] bool portOpen() const override { return open_; }
    void setPortOpen(bool open) override;
    [[nodiscard]] int inBufferCount() const override;
    void discardInput() override;
    [[nodiscard]] QString input() override;

    // Queues chunks that arrive, in order, one per read.
    void queue(const QStringList &chunks);
    void queueText(const QString &arrivalOrder); // one character per chunk

    // Called whenever the program finds nothing waiting, before the count is returned; the
    // test acts here (queue more, click a button, end the program). Without it an empty link
    // would make the program wait for ever.
    std::function<void()> onStarved;
    // Called when the program discards the waiting input, before it is dropped.
    std::function<void()> onDiscard;
    // Called once when the reads pass `readBudget`: a scene whose end never came would
    // otherwise spin for ever without the event loop (and so its watchdog) getting a turn.
    std::function<void()> onRunaway;
    int readBudget = 200000;
    // Called after every read with the number of reads so far.
    std::function<void(int)> onRead;
    // While paused nothing is waiting and onStarved is not called: the program sleeps in its
    // wait until an event (a test's timer) changes something.
    bool paused = false;
    // Makes the next open fail with this reason.
    QString failNextOpen;
    // While set, every open fails with this reason: a device that stays away.
    QString failOpens;
    // Called at every open asked for on the closed port, before it succeeds or fails.
    std::function<void()> onOpenAttempt;

    // The line goes as a pulled cable takes it: the port closed, then the failure told.
    void loseLine(const QString &reason);

    QStringList log;
    int commPort_ = 0;
    int openCount = 0;
    int openAttempts = 0;         // opens asked for on the closed port, failed ones too
    mutable int countQueries = 0; // how often the program asked for the waiting count
    int reads = 0;
    int discards = 0;
    QStringList openedPorts; // the port number of every open

private:
    bool open_ = false;
    std::deque<QString> pending_;
};
