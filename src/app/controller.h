#pragma once

// The application layer: the controller that owns the serial link and the window, wires each
// control's click to its command, holds the pass counter T, and has the one way to end the
// program and the one answer to a failing port; the receive run; the port commands; applying a
// decode to the panel. Below it: window/ (the controls), serial/ (the port), acquisition/
// (decoding). Nothing below includes anything from here.

#include "acquisition/channel_labels.h"
#include "app/receive_run.h"
#include "notices/line_watch.h"
#include "notices/operator_messages.h"
#include "serial/serial_link.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class Form1;
class FrameOutlet;
struct FrameRecord;

class Controller final : public QObject {
    Q_OBJECT
    // The receive loop's pass counter, shared by every run of the loop; readable and writable
    // from outside.
    Q_PROPERTY(qint16 T READ T WRITE setT)

public:
    // Drives `link`; a failure of it goes to `messages.failure`. Builds the window and runs its
    // load handler; does not show it.
    Controller(std::unique_ptr<SerialLink> link, OperatorMessages messages,
               QObject *parent = nullptr);
    ~Controller() override;

    Form1 &window() const { return *window_; }
    SerialLink &link() const { return *link_; }

    qint16 T() const { return state_.T; }
    void setT(qint16 value) { state_.T = value; }

    // Every successful decode from now on also goes to this outlet, as a FrameRecord, and every
    // change of the line's state. The outlet must outlive the controller's runs.
    void addOutlet(FrameOutlet *outlet);
    // What the plant calls each reading: the fields' tooltips (and so what a screen reader
    // gives as their description) say it, with the scaled value once a frame came.
    void setLabels(const ChannelLabels &labels);
    // "Ricevi i dati": receives until the program ends (the run is in receive_run.h).
    void receiveData();
    // "Esci": the port closed if open, then the end.
    void exitProgram();

    // Keeping watch: a line lost while receiving (LinkFailure::Kind::Lost) is told as a notice
    // instead of ending the program, and the same device is tried again every
    // `retryMilliseconds` until it opens, when reception resumes with a new cycle; "Blocca  la
    // ricezione", a port choice or the end stop the retries. A port that cannot be opened at
    // the first "Ricevi i dati" still ends the program: that is a wrong port, not a lost line.
    // Off by default, so that a lost line ends the program.
    void setKeepWatch(bool on);
    bool keepWatch() const { return keepWatch_; }
    // Whether the lost line is being tried again now.
    bool isWatching() const { return retryTimer_.isActive(); }
    static constexpr int retryMilliseconds = 2000;

    // Ends the program: the port is closed, every wait and run unwinds without handling
    // another event, and the application's event loop returns `code`. Only the first call
    // counts.
    void endProgram(int code);
    // What the line is doing: receiving, silent (no decode for a while), lost while keeping
    // watch, or closed. The window marks a silent line's readings as not current.
    const LineWatch &lineWatch() const { return lineWatch_; }
    bool isEnding() const { return state_.ending; }
    int exitCode() const { return exitCode_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void describeReadings(const std::array<int, 8> *codes);
    void connectCommands();
    // A failure of the link: tell the operator once, then end with status 1; or, keeping
    // watch, a lost line told as a notice and tried again.
    void linkFailed(const LinkFailure &failure);
    // One more attempt at the lost line; opened, reception resumes, else the next one is set.
    void retryLostLine();
    // The operator took the port in hand (stop, another port, the end): no more attempts.
    void stopWatching();
    void frameDecoded(const DecodedFrame &frame);
    void markLine(LineState state);
    // The record of a decode the panel now shows; `seq` counts decodes from 1.
    [[nodiscard]] FrameRecord recordOf(const DecodedFrame &frame, qint64 seq,
                                       const QDateTime &at) const;

    std::unique_ptr<SerialLink> link_;
    std::unique_ptr<Form1> window_;
    OperatorMessages messages_;
    std::unique_ptr<QObject> eventBlocker_;
    ProgramState state_;
    std::vector<FrameOutlet *> outlets_;
    qint64 decodes_ = 0;
    ChannelLabels labels_ = ChannelLabels::defaults();
    std::array<int, 8> lastCodes_{};
    bool reporting_ = false;
    int exitCode_ = 0;
    bool keepWatch_ = false;
    // Between two attempts at a lost line the process sleeps: the single-shot timer's event
    // wakes the receive run's wait, which does the attempt and sleeps again.
    QTimer retryTimer_;
    // Set while an attempt opens the port: its failure is one more attempt that failed, not
    // news for the operator.
    bool retrying_ = false;
    LineWatch lineWatch_;
    // The operator was told that the line is silent, and not yet that it is no longer.
    bool silenceTold_ = false;
};
