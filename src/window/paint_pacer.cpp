// The shared paint pace of the text fields.
#include "window/paint_pacer.h"

#include <QCoreApplication>
#include <QWidget>
#include <QtGlobal>

#include <utility>

PaintPacer &PaintPacer::instance()
{
    static QPointer<PaintPacer> pacer;
    if (!pacer) {
        pacer = new PaintPacer;
        // The application deletes the pacer as its child; the QPointer then turns null, which is
        // what makes the next call build a new one.
        pacer->setParent(QCoreApplication::instance());
    }
    return *pacer;
}

PaintPacer::PaintPacer()
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(periodMs);
    connect(&timer_, &QTimer::timeout, this, &PaintPacer::paintDue);
}

void PaintPacer::schedule(QWidget *widget)
{
    if (!due_.contains(widget))
        due_.append(widget);
    // A running timer is not restarted: requests coming faster than every 80 ms would otherwise
    // put the frame off again and again.
    if (!timer_.isActive())
        timer_.start();
}

void PaintPacer::paintDue()
{
    const QList<QPointer<QWidget>> due = std::exchange(due_, {});
    for (const QPointer<QWidget> &widget : due)
        if (widget)
            widget->update();
}

void sendFramesOnTheSocket()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}
