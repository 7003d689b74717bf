// In-process benchmarks of the receiver. Each prints "name value reference unit" lines.
//   bench_receiver decode    cost of one decode, beside copying and searching the same text
//   bench_receiver memory    peak resident memory over 30 cycles of the receive loop
//   bench_receiver startup form|bare
//                            shows the receiver's window (or a bare QWidget), waits until it
//                            is on the screen and exits: timed from outside, from exec to exit
//   bench_receiver latency   byte written on the far end to its appearance in Text9, beside
//                            a plain blocking read of the same kind of pseudo-terminal

#include "pty_pair.h"
#include "receiver_fixture.h"

#include "acquisition/frame_decoder.h"
#include "acquisition/frame_encoder.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    return -1;
}

QString sampleText()
{
    FrameContent content;
    content.fieldCodes = {0, 1, 2, 51, 128, 255, 10, 200};
    QByteArray stream;
    for (int i = 0; i < 17; ++i) // as long as the text at a late decode of a cycle
        stream += encodeFrame(content);
    return receiveTextOf(stream + "#x");
}

int decodeBench()
{
    const QString text = sampleText();
    const QLocale locale = QLocale::system();
    constexpr int rounds = 200000;
    volatile int sink = 0;

    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        sink = sink + static_cast<int>(decodeFrame(text, i % 30, locale).frame.blinkPhase);
    const double decode = microseconds(Clock::now() - start) / rounds;

    // Reference: what reading the field back costs at least, a copy of the text and a search.
    start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        QString copy = text;
        copy.detach();
        sink = sink + static_cast<int>(copy.indexOf(QChar(u'A')));
    }
    const double reference = microseconds(Clock::now() - start) / rounds;
    std::printf("decode %.3f %.3f us\n", decode, reference);
    return 0;
}

int memoryBench()
{
    ReceiverFixture f;
    f.feedFrames();
    long afterFirst = -1;
    int cycles = 0;
    f.link->onDiscard = [&] {
        ++cycles;
        if (cycles == 1)
            afterFirst = statusKb("VmHWM:");
        if (cycles == 31)
            f.form->endProgram(0);
    };
    f.form->show();
    f.form->Command2->click();
    const long peak = statusKb("VmHWM:");
    std::printf("memory_first_cycle %ld - kB\nmemory_after_30_cycles %ld - kB\n"
                "memory_growth %ld - kB\n",
                afterFirst, peak, peak - afterFirst);
    return 0;
}

std::vector<double> percentiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {0, 0};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

int latencyBench()
{
    constexpr int bytes = 2000;
    constexpr auto spacing = std::chrono::milliseconds(3);

    // Reference: a blocking read on the far end of a pty, in a thread of its own.
    std::vector<double> reference;
    {
        PtyPair pty;
        const int fd = ::open(pty.devicePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY);
        std::atomic<Clock::rep> writtenAt{0};
        std::thread writer([&] {
            for (int i = 0; i < bytes; ++i) {
                std::this_thread::sleep_for(spacing);
                writtenAt = Clock::now().time_since_epoch().count();
                pty.write("x");
            }
        });
        char c;
        for (int i = 0; i < bytes && ::read(fd, &c, 1) == 1; ++i)
            reference.push_back(microseconds(Clock::now().time_since_epoch() -
                                             Clock::duration(writtenAt.load())));
        writer.join();
        ::close(fd);
    }

    std::vector<double> receiver;
    {
        PtyPair pty;
        PortOverride com1(1, pty.devicePath());
        Form1 form(nullptr, [](const QString &m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
        form.show();
        std::atomic<Clock::rep> writtenAt{0};
        std::atomic<bool> started{false};
        QObject::connect(form.Text9, &QLineEdit::textChanged, &form, [&](const QString &t) {
            if (started && !t.isEmpty())
                receiver.push_back(microseconds(Clock::now().time_since_epoch() -
                                                Clock::duration(writtenAt.load())));
            if (receiver.size() >= size_t(bytes))
                form.endProgram(0);
        });
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            started = true;
            for (int i = 0; i < bytes + 600 && !form.isEnding(); ++i) {
                std::this_thread::sleep_for(spacing);
                writtenAt = Clock::now().time_since_epoch().count();
                pty.write("x");
            }
        });
        form.Command2->click();
        writer.join();
    }
    const auto r = percentiles(reference), q = percentiles(receiver);
    std::printf("latency_median %.0f %.0f us\nlatency_p99 %.0f %.0f us\n", q[0], r[0], q[1], r[1]);
    return 0;
}

int startupBench(const QString &which)
{
    std::unique_ptr<QWidget> window;
    if (which == u"form")
        window = std::make_unique<Form1>();
    else
        window = std::make_unique<QWidget>();
    window->resize(612, 348);
    window->show();
    while (!window->windowHandle() || !window->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == u"decode")
        return decodeBench();
    if (mode == u"memory")
        return memoryBench();
    if (mode == u"latency")
        return latencyBench();
    if (mode == u"startup" && argc > 2)
        return startupBench(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: bench_receiver decode|memory|latency|startup form|bare\n");
    return 2;
}
