#include "acquisition/receive_loop.h"

#include "serial/port_commands.h"
#include "window/form1.h"
#include "window/lamp.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace {

constexpr int primingReads = 68;
constexpr int readsPerDecode = 36;
constexpr qint16 passesPerCycle = 512;

// Repainting a field costs more than anything else the loop does; skip it when nothing changed.
void setFieldText(QLineEdit *field, const QString &text)
{
    if (field->text() == text)
        return;
    field->setText(text);
}

// The received-data field shows its start, where the newest characters are.
void setReceiveText(Form1 &form, const QString &text)
{
    setFieldText(form.Text9, text);
    form.Text9->setCursorPosition(0);
}

class ReceiveRun {
public:
    explicit ReceiveRun(Form1 &form) : form_(form), link_(*form.MSComm1) {}

    void run()
    {
        while (!form_.isEnding() && runCycle()) {
        }
    }

private:
    // One cycle from its start to the next restart; false once the program is ending.
    bool runCycle()
    {
        if (!link_.portOpen() && !open())
            return false;
        readsSinceDecode_ = 0;
        setReceiveText(form_, QString());

        for (int i = 0; i < primingReads; ++i) {
            if (!link_.portOpen()) {
                if (!open())
                    return false;
                showPortLamp(form_, false);
            }
            if (link_.portOpen())
                showPortLamp(form_, true);
            if (!waitForInput())
                return false;
            accumulator_.prepend(link_.input());
            if (form_.isEnding())
                return false;
            setReceiveText(form_, accumulator_);
        }

        for (;;) {
            showPortLamp(form_, link_.portOpen());
            // T is a 16-bit counter that outside code may set; it wraps instead of overflowing.
            form_.setT(static_cast<qint16>(static_cast<quint16>(form_.T()) + 1u));
            ++readsSinceDecode_;
            if (form_.T() == passesPerCycle) {
                form_.setT(0);
                link_.discardInput();
                accumulator_.clear();
                return true;
            }
            if (!waitForInput())
                return false;
            const QString chunk = link_.input();
            if (form_.isEnding())
                return false;
            setReceiveText(form_, chunk + form_.Text9->text());
            setFieldText(form_.Text10, QString::number(readsSinceDecode_));
            if (readsSinceDecode_ == readsPerDecode) {
                const DecodeResult result =
                    decodeFrame(form_.Text9->text(), blinkPhase_, QLocale::system());
                if (result.kind != DecodeResult::Kind::Decoded) {
                    // No complete frame to show: start over on a freshly opened port.
                    accumulator_ = QStringLiteral(" ");
                    link_.setPortOpen(false);
                    showPortLamp(form_, false);
                    return true;
                }
                applyDecodedFrame(form_, result.frame);
                blinkPhase_ = result.frame.blinkPhase;
                readsSinceDecode_ = 0;
            }
        }
    }

    bool open()
    {
        link_.setPortOpen(true);
        return !form_.isEnding();
    }

    // Sleeps in the event loop until a character is waiting; the window's commands run here.
    bool waitForInput()
    {
        while (!form_.isEnding() && link_.inBufferCount() < 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return !form_.isEnding();
    }

    Form1 &form_;
    SerialLink &link_;
    QString accumulator_;
    int readsSinceDecode_ = 0;
    int blinkPhase_ = 0;
};

} // namespace

void receiveData(Form1 &form)
{
    if (form.isEnding())
        return;
    ReceiveRun(form).run();
}

void applyDecodedFrame(Form1 &form, const DecodedFrame &frame)
{
    const auto fields = form.dataFields();
    for (size_t i = 0; i < fields.size(); ++i)
        setFieldText(fields[i], frame.readings[i]);
    setFieldText(form.Text11, frame.controlCharacter);

    const auto lamps = form.alarmLamps();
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
            lamp->setFillSolid(false);
            lamp->setBackOpaque(false);
            break;
        case LampAction::Keep:
            break;
        }
    }
}
