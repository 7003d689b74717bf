#pragma once

#include "app/controller.h"

#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <source_location>
#include <thread>
#include <utility>

// Ends a scripted scene that hangs, so that the test fails in seconds instead of blocking
// until ctest's timeout. When `milliseconds` pass, or sooner once failWhenStill() is asked
// for, the test fails where the watchdog was made, saying what the scene was waiting for and,
// from `progress`, how far it had come; then the program ends with status 99, which lets the
// scene's waits return.
//
// A scene stuck without the event loop turning (a busy loop) lets none of that happen: as
// long again after `milliseconds`, a thread of the watchdog's own says what was waited for
// and aborts the test program.
class Watchdog {
public:
    explicit Watchdog(Controller &receiver, int milliseconds = 10000, QString waitingFor = {},
                      std::function<QString()> progress = {},
                      std::source_location where = std::source_location::current())
        : receiver_(receiver),
          what_(waitingFor.isEmpty() ? QStringLiteral("the scene to end") : std::move(waitingFor)),
          progress_(std::move(progress)), where_(where), milliseconds_(milliseconds)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &receiver,
                         [this] { fire(QStringLiteral("stuck for %1 ms").arg(milliseconds_)); });
        timer_.start(milliseconds);
        backstop_ = std::thread([this, said = what_.toLocal8Bit()] {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, std::chrono::milliseconds(2 * milliseconds_),
                                [this] { return disarmed_; })) {
                std::fprintf(stderr, "%s:%u: stuck for %d ms, the event loop too, waiting for %s\n",
                             where_.file_name(), unsigned(where_.line()), 2 * milliseconds_,
                             said.constData());
                std::abort();
            }
        });
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        wake_.notify_one();
        backstop_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // Fails the scene as soon as its progress has not moved for `milliseconds`: a scene
    // whose steps come a few milliseconds apart is stuck long before its whole time is up.
    void failWhenStill(int milliseconds)
    {
        stillFor_ = milliseconds;
        lastProgress_ = progress_ ? progress_() : QString();
        moved_.start();
        QObject::connect(&look_, &QTimer::timeout, &receiver_, [this] {
            const QString now = progress_ ? progress_() : QString();
            if (now != lastProgress_) {
                lastProgress_ = now;
                moved_.start();
            } else if (moved_.elapsed() >= stillFor_) {
                look_.stop();
                fire(QStringLiteral("no progress for %1 ms").arg(stillFor_));
            }
        });
        look_.start(qMax(1, milliseconds / 10));
    }

    // Whether the scene hung, and the watchdog ended it.
    bool fired() const { return fired_; }

private:
    void fire(const QString &how)
    {
        if (fired_)
            return;
        fired_ = true;
        timer_.stop();
        look_.stop();
        QString message = how + QStringLiteral(" waiting for ") + what_;
        if (progress_)
            message += QStringLiteral(" (%1)").arg(progress_());
        if (QTest::currentTestFunction())
            QTest::qFail(qPrintable(message), where_.file_name(), int(where_.line()));
        else
            std::fprintf(stderr, "%s\n", qPrintable(message));
        receiver_.endProgram(99);
    }

    Controller &receiver_;
    const QString what_;
    const std::function<QString()> progress_;
    const std::source_location where_;
    const int milliseconds_;
    QTimer timer_;
    QTimer look_;
    QElapsedTimer moved_;
    QString lastProgress_;
    int stillFor_ = 0;
    bool fired_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    std::thread backstop_;
};
