// The broker outlet's memory with a week's backlog waiting. Prints "name value reference unit".
//   bench_outbox memory DIR   resident memory of a receiver's outlet draining a full outbox (a
//                             week at the line's pace, 504 000 frames, written ahead in DIR)
//                             beside the same with an empty one, each in a process of its own,
//                             after 5 s against a mosquitto of the bench's own

#include "mosquitto_broker.h"
#include "outlet_setup.h"
#include "proc_status.h"

#include "outlets/mqtt_outlet.h"
#include "outlets/mqtt_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {

const QString station = QStringLiteral("linea-1");

// The child: the outlet on STORE, 5 s against the broker on PORT; prints its resident memory.
int child(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    MqttOutlet outlet;
    if (!outlet
             .start(loopbackSettings(QString::fromLatin1(argv[3]).toInt(), station,
                                     QString::fromLocal8Bit(argv[2])))
             .isEmpty())
        return 3;
    QTimer::singleShot(5000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("%ld %d\n", statusKb("VmRSS:"), outlet.waitingCount());
    outlet.finish(0);
    return 0;
}

long childRss(const QString &store, int port)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("child"), store, QString::number(port)});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    return p.readAllStandardOutput().split(' ').first().toLong();
}

int memoryBench(const QString &dir)
{
    MosquittoBroker broker;
    if (!broker.start())
        return 2;
    const QString empty = dir + QStringLiteral("/empty"), full = dir + QStringLiteral("/full");
    QDir().mkpath(empty);
    // The station's outbox as a week's outage leaves it: one row a frame.
    if (!writeBacklog(loopbackSettings(broker.port(), station, full), 1, defaultOutboxFrames))
        return 2;
    const long emptyKb = childRss(empty, broker.port());
    const long fullKb = childRss(full, broker.port());
    std::printf("outbox_memory_full_week %ld %ld kB\n", fullKb, emptyKb);
    std::printf("outbox_memory_growth %ld - kB\n", fullKb - emptyKb);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "child") == 0)
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "memory") == 0)
        return memoryBench(QString::fromLocal8Bit(argv[2]));
    std::fputs("usage: bench_outbox memory DIR\n", stderr);
    return 2;
}
