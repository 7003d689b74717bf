#pragma once

#include "window/form1.h"

#include <QTimer>

// Ends the program with status 99 if a scripted scene hangs, so the test fails instead of
// blocking CI.
class Watchdog {
public:
    explicit Watchdog(Form1 &form, int milliseconds = 10000)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &form, [&form] { form.endProgram(99); });
        timer_.start(milliseconds);
    }

private:
    QTimer timer_;
};
