#pragma once

#include "acquisition/frame_decoder.h"

#include <QString>

#include <functional>

class Form1;
class SerialLink;

// What every run shares with the rest of the program.
struct ProgramState {
    // The pass counter T: shared by every run, reset only by a run, at 512.
    qint16 T = 0;
    // Set once the program is ending: every wait and run unwinds.
    bool ending = false;
    // How many times a lost line has been opened again while keeping watch. A run waiting on
    // the dead port cannot tell a reopened port from one that was never lost, so a change of
    // this count is what sends it to a new cycle.
    quint32 lineReturns = 0;
    // The port did not open and the operator went to mend the settings: the run that tried
    // ends, and the program waits for the next "Ricevi i dati".
    bool openAbandoned = false;
};

// Called with every successful decode, once the panel shows it.
using DecodedHandler = std::function<void(const DecodedFrame &)>;

// One press of "Ricevi i dati": opens the port and receives until the program ends. While it
// waits for a character the window handles its events, so every other command runs nested in
// the wait; a second "Ricevi i dati" starts a run of its own there (its own accumulator, read
// count and blink phase; T is shared), and the interrupted run never resumes.
class ReceiveRun {
public:
    ReceiveRun(Form1 &window, SerialLink &link, ProgramState &state, DecodedHandler decoded);

    void run();

private:
    // Why a wait ended.
    enum class Wake {
        Input,    // a character is waiting
        LineBack, // a lost line was opened again: start a new cycle on it
        Ending,   // the program is ending
    };

    // One cycle from its start to the next restart; false once the program is ending.
    bool runCycle();
    bool open();
    // Sleeps in the event loop until a character is waiting, a lost line is back or the
    // program is ending.
    Wake waitForInput();
    // After a wait that did not bring a character: true to start a new cycle, false to end.
    bool restartAfter(Wake wake);
    void setReceiveText(const QString &text);

    Form1 &window_;
    SerialLink &link_;
    ProgramState &state_;
    DecodedHandler decoded_;
    QString accumulator_;
    int readsSinceDecode_ = 0;
    int blinkPhase_ = 0;
    // ProgramState::lineReturns when this cycle started.
    quint32 lineReturnsSeen_ = 0;
};

// Writes a decoded frame to the data fields, the control-character field and the alarm lamps.
void applyDecodedFrame(Form1 &window, const DecodedFrame &frame);
