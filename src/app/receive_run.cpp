#include "app/receive_run.h"

#include "app/port_commands.h"
#include "serial/serial_link.h"
#include "window/form1.h"
#include "window/lamp.h"
#include "window/text_field.h"

#include <QCoreApplication>

#include <utility>

namespace {

constexpr int primingReads = 68;
constexpr int readsPerDecode = 36;
constexpr qint16 passesPerCycle = 512;

} // namespace

ReceiveRun::ReceiveRun(Form1 &window, SerialLink &link, ProgramState &state, DecodedHandler decoded)
    : window_(window), link_(link), state_(state), decoded_(std::move(decoded))
{
}

void ReceiveRun::run()
{
    while (!state_.ending && runCycle()) {
    }
}

bool ReceiveRun::runCycle()
{
    lineReturnsSeen_ = state_.lineReturns;
    if (!link_.portOpen() && !open())
        return false;
    readsSinceDecode_ = 0;
    setReceiveText(QString());

    for (int i = 0; i < primingReads; ++i) {
        if (!link_.portOpen()) {
            if (!open())
                return false;
            showPortLamp(window_, false);
        }
        if (link_.portOpen())
            showPortLamp(window_, true);
        if (const Wake wake = waitForInput(); wake != Wake::Input)
            return restartAfter(wake);
        accumulator_.prepend(link_.input());
        if (state_.ending)
            return false;
        setReceiveText(accumulator_);
    }

    for (;;) {
        showPortLamp(window_, link_.portOpen());
        // T is a 16-bit counter that outside code may set; it wraps instead of overflowing.
        state_.T = static_cast<qint16>(static_cast<quint16>(state_.T) + 1u);
        ++readsSinceDecode_;
        if (state_.T == passesPerCycle) {
            state_.T = 0;
            link_.discardInput();
            accumulator_.clear();
            return true;
        }
        if (const Wake wake = waitForInput(); wake != Wake::Input)
            return restartAfter(wake);
        const QString chunk = link_.input();
        if (state_.ending)
            return false;
        window_.receivedData()->prepend(chunk);
        window_.receivedData()->setCursorPosition(0);
        window_.readCount()->setText(QString::number(readsSinceDecode_));
        if (readsSinceDecode_ == readsPerDecode) {
            const DecodeResult result =
                decodeFrame(window_.receivedData()->text(), blinkPhase_, QLocale::system());
            if (result.kind != DecodeResult::Kind::Decoded) {
                // No complete frame to show: start over on a freshly opened port.
                accumulator_ = QStringLiteral(" ");
                link_.setPortOpen(false);
                showPortLamp(window_, false);
                return true;
            }
            applyDecodedFrame(window_, result.frame);
            blinkPhase_ = result.frame.blinkPhase;
            readsSinceDecode_ = 0;
            if (decoded_)
                decoded_(result.frame);
        }
    }
}

bool ReceiveRun::open()
{
    // A program that is ending (a handler of the last field change may have ended it) must
    // not take the port again.
    if (state_.ending)
        return false;
    link_.setPortOpen(true);
    if (state_.openAbandoned) {
        state_.openAbandoned = false;
        return false;
    }
    return !state_.ending;
}

ReceiveRun::Wake ReceiveRun::waitForInput()
{
    // A lost port is closed and has nothing waiting, so the wait sleeps on until the
    // controller's retry (a timer event, handled in here) opens it again.
    for (;;) {
        if (state_.ending)
            return Wake::Ending;
        if (state_.lineReturns != lineReturnsSeen_)
            return Wake::LineBack;
        if (link_.inBufferCount() >= 1)
            return Wake::Input;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

bool ReceiveRun::restartAfter(Wake wake)
{
    if (wake != Wake::LineBack)
        return false;
    // What was read before the gap belongs to no frame that can still be completed: start over
    // on the reopened port as after a cycle without a marker.
    accumulator_ = QStringLiteral(" ");
    return true;
}

// The received-data field shows its start, where the newest characters are.
void ReceiveRun::setReceiveText(const QString &text)
{
    window_.receivedData()->setText(text);
    window_.receivedData()->setCursorPosition(0);
}

void applyDecodedFrame(Form1 &window, const DecodedFrame &frame)
{
    const auto fields = window.readings();
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i]->setText(frame.readings[i]);
    window.wrongLetter()->setText(frame.controlCharacter);

    const auto lamps = window.alarmLamps();
    for (size_t i = 0; i < lamps.size(); ++i) {
        Lamp *lamp = lamps[i];
        switch (frame.lamps[i]) {
        case LampAction::ShowBack:
            lamp->setFillSolid(false);
            lamp->setBackOpaque(true);
            break;
        case LampAction::ShowFill:
            lamp->setBackOpaque(false);
            lamp->setFillSolid(true);
            break;
        case LampAction::Off:
            lamp->putOut();
            break;
        case LampAction::Keep:
            break;
        }
    }
}
