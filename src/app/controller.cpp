#include "app/controller.h"

#include "app/port_commands.h"
#include "outlets/frame_outlet.h"
#include "serial/port_names.h"
#include "window/form1.h"
#include "window/lamp.h"
#include "window/text_field.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The causes of the line's notices: lost (while keeping watch) and silent.
const QString lineCause = QStringLiteral("line");
const QString silentCause = QStringLiteral("line-silent");

// Once ending, the program handles no further event: every nested wait and run unwinds and the
// outermost event loop returns.

class EventBlocker final : public QObject {
public:
    bool eventFilter(QObject *, QEvent *) override { return true; }
};

} // namespace

Controller::Controller(std::unique_ptr<SerialLink> link, OperatorMessages messages, QObject *parent)
    : QObject(parent), link_(std::move(link)), window_(std::make_unique<Form1>()),
      messages_(std::move(messages))
{
    Q_ASSERT(link_);
    connect(link_.get(), &SerialLink::failed, this, &Controller::linkFailed);
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(retryMilliseconds);
    connect(&retryTimer_, &QTimer::timeout, this, &Controller::retryLostLine);
    connect(&lineWatch_, &LineWatch::stateChanged, this, &Controller::markLine);
    connectCommands();
    // Closing the window through its frame ends the program like "Esci": no hidden process may
    // go on holding the port.
    window_->installEventFilter(this);
    loadForm(*window_, *link_);
}

Controller::~Controller()
{
    if (eventBlocker_)
        QCoreApplication::instance()->removeEventFilter(eventBlocker_.get());
    window_->removeEventFilter(this);
}

void Controller::connectCommands()
{
    Form1 &w = *window_;
    for (int port : {1, 2})
        connect(w.portOption(port), &QRadioButton::clicked, this, [this, port] {
            stopWatching();
            choosePort(*window_, *link_, port);
            lineWatch_.closed();
        });
    connect(w.stopButton(), &QPushButton::clicked, this, [this] {
        stopWatching();
        stopReceiving(*window_, *link_);
        lineWatch_.closed();
    });
    connect(w.receiveButton(), &QPushButton::clicked, this, &Controller::receiveData);
    connect(w.exitButton(), &QPushButton::clicked, this, &Controller::exitProgram);
}

void Controller::addOutlet(FrameOutlet *outlet)
{
    outlets_.push_back(outlet);
    outlet->lineStateChanged(lineWatch_.state());
}

FrameRecord Controller::recordOf(const DecodedFrame &frame, qint64 seq, const QDateTime &at) const
{
    FrameRecord record;
    record.seq = seq;
    record.time = at;
    record.port = portDisplayName(link_->commPort());
    record.device = link_->devicePath();
    record.codes = frame.readingCodes;
    record.alarms = frame.alarmCodes;
    const auto lamps = window_->alarmLamps();
    for (size_t i = 0; i < lamps.size(); ++i) {
        // As the lamp shows it: the fill wins over the back.
        const Lamp *lamp = lamps[i];
        record.lamps[i] = lamp->fillSolid()    ? LampState::Red
                          : lamp->backOpaque() ? LampState::Blue
                                               : LampState::Off;
    }
    record.wrongLetter = window_->wrongLetter()->text();
    return record;
}

void Controller::markLine(LineState state)
{
    const bool silent = state == LineState::Silent;
    for (TextField *reading : window_->readings())
        reading->setOutdated(silent);
    window_->portLamp()->setNote(silent ? silentNote(lineWatch_.since()) : QString());
    for (FrameOutlet *outlet : outlets_)
        outlet->lineStateChanged(state);
    // Silent, the operator hears of it outside the window too; frames back (or the line lost,
    // closed), the notice is withdrawn.
    if (!messages_.notice || silent == silenceTold_)
        return;
    silenceTold_ = silent;
    if (silent)
        messages_.notice({.cause = silentCause,
                          .text = silentNotice(portDisplayName(link_->commPort()),
                                               link_->devicePath(), lineWatch_.since()),
                          .title = silentTitle(),
                          .urgent = true});
    else
        messages_.notice({.cause = silentCause, .ended = true});
}

void Controller::setLabels(const ChannelLabels &labels)
{
    labels_ = labels;
    describeReadings(decodes_ > 0 ? &lastCodes_ : nullptr);
}

void Controller::describeReadings(const std::array<int, 8> *codes)
{
    const auto fields = window_->readings();
    for (size_t i = 0; i < fields.size(); ++i) {
        const ReadingLabel &label = labels_.readings[i];
        // A tooltip is no accessibility event: a screen reader reads it as the description
        // when it asks, and hears nothing more per frame.
        fields[i]->setToolTip(codes ? describedReading(label, (*codes)[i], QLocale::system())
                                    : nameWithUnit(label));
    }
}

void Controller::frameDecoded(const DecodedFrame &frame)
{
    ++decodes_;
    const QDateTime at = QDateTime::currentDateTimeUtc();
    lineWatch_.decoded(at);
    lastCodes_ = frame.readingCodes;
    describeReadings(&lastCodes_);
    if (outlets_.empty())
        return;
    const FrameRecord record = recordOf(frame, decodes_, at);
    for (FrameOutlet *outlet : outlets_)
        outlet->put(record);
}

void Controller::receiveData()
{
    if (state_.ending)
        return;
    // Pressed while a lost line is awaited: one attempt now. The new run's own open, if the
    // line is still away, is then an attempt too, and the retries go on under it.
    if (isWatching())
        retryLostLine();
    else
        lineWatch_.receiving();
    ReceiveRun(*window_, *link_, state_, [this](const DecodedFrame &frame) {
        frameDecoded(frame);
    }).run();
}

void Controller::exitProgram()
{
    endProgram(0);
}

void Controller::endProgram(int code)
{
    if (state_.ending)
        return;
    stopWatching();
    if (link_->portOpen())
        link_->setPortOpen(false);
    lineWatch_.closed();
    state_.ending = true;
    exitCode_ = code;
    eventBlocker_ = std::make_unique<EventBlocker>();
    QCoreApplication::instance()->installEventFilter(eventBlocker_.get());
    QCoreApplication::exit(code);
}

void Controller::setKeepWatch(bool on)
{
    keepWatch_ = on;
    if (!on)
        stopWatching();
}

void Controller::stopWatching()
{
    if (!retryTimer_.isActive())
        return;
    retryTimer_.stop();
    // The operator took the port in hand: the lost line is no longer news.
    if (messages_.notice)
        messages_.notice({lineCause, {}, true});
}

void Controller::retryLostLine()
{
    if (state_.ending)
        return;
    retryTimer_.stop();
    if (!link_->portOpen()) {
        retrying_ = true;
        link_->setPortOpen(true);
        retrying_ = false;
        if (state_.ending)
            return;
        if (!link_->portOpen()) {
            retryTimer_.start();
            return;
        }
    }
    showPortLamp(*window_, true);
    // The waiting run sees the count change and starts a new cycle on the reopened port.
    ++state_.lineReturns;
    lineWatch_.receiving();
    if (messages_.notice)
        messages_.notice({.cause = lineCause,
                          .text = lineBackNotice(link_->commPort(), link_->devicePath()),
                          .ended = true,
                          .title = QStringLiteral("Linea seriale ripristinata")});
}

void Controller::linkFailed(const LinkFailure &failure)
{
    if (state_.ending || reporting_)
        return;
    // An attempt at a lost line that failed, the retry's own open (which sets the next) or
    // that of a run started meanwhile (the next is already set): the operator was told.
    if (retrying_ || isWatching())
        return;
    if (keepWatch_ && failure.kind == LinkFailure::Kind::Lost) {
        // The link closed the port already; the run waiting on it sleeps on until it opens.
        showPortLamp(*window_, false);
        retryTimer_.start();
        lineWatch_.lost();
        if (messages_.notice)
            messages_.notice({.cause = lineCause,
                              .text = lineLostNotice(failure, retryMilliseconds / 1000),
                              .title = QStringLiteral("Linea seriale interrotta")});
        return;
    }
    reporting_ = true;
    if (failure.kind == LinkFailure::Kind::Open && messages_.openFailed) {
        // The operator may pick another device instead: then the run that tried ends, the
        // lamp shows the port closed, and "Ricevi i dati" tries the new one.
        const bool mended = messages_.openFailed(failureMessage(failure, false));
        reporting_ = false;
        if (state_.ending)
            return;
        if (mended) {
            showPortLamp(*window_, false);
            lineWatch_.closed();
            state_.openAbandoned = true;
            return;
        }
        endProgram(1);
        return;
    }
    if (messages_.failure)
        messages_.failure(failureMessage(failure));
    endProgram(1);
}

bool Controller::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_.get() && event->type() == QEvent::Close)
        exitProgram();
    return QObject::eventFilter(watched, event);
}
