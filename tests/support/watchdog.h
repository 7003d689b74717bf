#pragma once

#include "app/controller.h"

#include <QTimer>

// Ends the program with status 99 if a scripted scene hangs, so the test fails instead of
// blocking CI.
class Watchdog {
public:
    explicit Watchdog(Controller &receiver, int milliseconds = 10000)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &receiver,
                         [&receiver] { receiver.endProgram(99); });
        timer_.start(milliseconds);
    }

private:
    QTimer timer_;
};
