/*
 * Plays the serial port from a queue of chunks: inBufferCount() tells the size of the front one
 * and input() takes it away. When nothing waits, the test is called back and may queue more before
 * the count is returned. Opens can be made to fail, which leaves the port closed and emits
 * failed().
 */
#include "fake_link.h"

void FakeLink::setCommPort(int port)
{
    commPort_ = port;
    log << QStringLiteral("CommPort=%1").arg(port);
}

void FakeLink::setSettings(const LineSettings &settings)
{
    // As the serial control writes them; the frame is always N,8,1.
    log << QStringLiteral("Settings=%1,N,8,1").arg(settings.baudRate);
}

void FakeLink::setInputLen(int length)
{
    log << QStringLiteral("InputLen=%1").arg(length);
}

void FakeLink::setPortOpen(bool open)
{
    if (open && !open_) {
        ++openAttempts;
        // Called before the failure reasons are read, so the test can still decide how this very
        // open ends.
        if (onOpenAttempt)
            onOpenAttempt();
    }
    if (open && !open_ && (!failNextOpen.isEmpty() || !failOpens.isEmpty())) {
        // The one-time reason goes first and is used up: with both set, this open tells
        // failNextOpen and the next one failOpens.
        const QString reason = failNextOpen.isEmpty() ? failOpens : failNextOpen;
        failNextOpen.clear();
        log << QStringLiteral("OpenFailed");
        emit failed(LinkFailure{LinkFailure::Kind::Open, commPort_, devicePath(), reason});
        return;
    }
    if (open && !open_) {
        ++openCount;
        openedPorts << QString::number(commPort_);
    }
    log << (open ? QStringLiteral("Open") : QStringLiteral("Close"));
    open_ = open;
}

int FakeLink::inBufferCount() const
{
    ++countQueries;
    if (paused)
        return 0;
    if (open_ && !pending_.empty())
        return static_cast<int>(pending_.front().size());
    if (onStarved)
        onStarved();
    // Looked at again, since onStarved may have queued chunks or closed the port.
    return open_ && !pending_.empty() ? static_cast<int>(pending_.front().size()) : 0;
}

void FakeLink::loseLine(const QString &reason)
{
    log << QStringLiteral("Lost");
    // Closed before the signal, so a slot that reacts to it finds the port closed.
    open_ = false;
    emit failed(LinkFailure{LinkFailure::Kind::Lost, commPort_, devicePath(), reason});
}

void FakeLink::discardInput()
{
    ++discards;
    if (onDiscard)
        onDiscard();
    log << QStringLiteral("Discard");
    pending_.clear();
}

QString FakeLink::input()
{
    if (!open_ || pending_.empty())
        return {};
    const QString chunk = pending_.front();
    pending_.pop_front();
    ++reads;
    // Equality makes this a single call: with a budget of 200000 it comes at read 200001.
    if (reads == readBudget + 1 && onRunaway)
        onRunaway();
    if (onRead)
        onRead(reads);
    return chunk;
}

void FakeLink::queue(const QStringList &chunks)
{
    for (const QString &chunk : chunks)
        pending_.push_back(chunk);
}

void FakeLink::queueText(const QString &arrivalOrder)
{
    for (QChar c : arrivalOrder)
        pending_.emplace_back(c);
}
