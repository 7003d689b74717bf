// In-process benchmarks of the receiver. Each prints "name value reference unit" lines.
//   bench_receiver decode    cost of one decode, beside copying and searching the same text
//   bench_receiver memory    peak resident memory over 30 cycles of the receive loop
//   bench_receiver startup form|bare [stay]
//                            shows the receiver's window (or a bare QWidget), waits until it
//                            is on the screen and exits: timed from outside, from exec to exit;
//                            with "stay", runs on until it is ended (bench/first-paint.py)
//   bench_receiver headroom  the highest byte rate through a pty at which the receiver keeps
//                            up, every byte read lands in Text9 in order and decodes still
//                            run, beside a plain reader's throughput of the same kind of pty
//   bench_receiver latency   byte written on the far end to its appearance in Text9, beside
//                            a plain blocking read of the same kind of pseudo-terminal
//   bench_receiver frames    frames the window draws a second while receiving at the line rate,
//                            and the paints of each control, over 10 s
//   bench_receiver painted   byte written on the far end, at the line rate, to the paint of
//                            Text9 that shows it, beside a plain line edit in a window of its
//                            own that is given every byte as it comes and repaints at once

#include "proc_status.h"
#include "pty_pair.h"
#include "receiver_fixture.h"

#include "acquisition/frame_decoder.h"
#include "acquisition/frame_encoder.h"
#include "serial/qt_serial_link.h"
#include "window/text_field.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSocketNotifier>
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

void reportOnStderr(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

// The program on the real link with a fresh pty as COM 1, its window shown.
struct ReceiverOnPty {
    ReceiverOnPty() { form.show(); }
    PtyPair pty;
    PortOverride com1{1, pty.devicePath()};
    Controller receiver{std::make_unique<QtSerialLink>(), reportOnStderr};
    Form1 &form = receiver.window();
};

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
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
            f.receiver->endProgram(0);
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
                if (!pty.write("x"))
                    break;
            }
        });
        char c;
        for (int i = 0; i < bytes && ::read(fd, &c, 1) == 1; ++i)
            reference.push_back(
                microseconds(Clock::now().time_since_epoch() - Clock::duration(writtenAt.load())));
        writer.join();
        ::close(fd);
    }

    std::vector<double> received;
    {
        ReceiverOnPty onPty;
        auto &[pty, com1, receiver, form] = onPty;
        std::atomic<Clock::rep> writtenAt{0};
        std::atomic<bool> started{false};
        QObject::connect(form.Text9, &TextField::textChanged, &form, [&](const QString &t) {
            if (started && !t.isEmpty())
                received.push_back(microseconds(Clock::now().time_since_epoch() -
                                                Clock::duration(writtenAt.load())));
            if (received.size() >= size_t(bytes))
                receiver.endProgram(0);
        });
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            started = true;
            for (int i = 0; i < bytes + 600 && !receiver.isEnding(); ++i) {
                std::this_thread::sleep_for(spacing);
                writtenAt = Clock::now().time_since_epoch().count();
                if (!pty.write("x"))
                    break;
            }
        });
        form.Command2->click();
        writer.join();
    }
    const auto r = percentiles(reference), q = percentiles(received);
    std::printf("latency_median %.0f %.0f us\nlatency_p99 %.0f %.0f us\n", q[0], r[0], q[1], r[1]);
    return 0;
}

// Times from a byte's write to the start of the paint of `field` that shows it: bytes whose
// text change came since the last paint are shown by this one.
class PaintClock final : public QObject {
public:
    explicit PaintClock(QWidget *field) { field->installEventFilter(this); }

    void textChanged(Clock::time_point writtenAt) { pending_.push_back(writtenAt); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const auto now = Clock::now();
            for (const auto &t : pending_)
                latencies.push_back(microseconds(now - t) / 1000.0);
            pending_.clear();
        }
        return false;
    }

    std::vector<double> latencies;

private:
    std::vector<Clock::time_point> pending_;
};

int paintedBench()
{
    constexpr int bytes = 400;
    constexpr auto lineRate = std::chrono::microseconds(1000000 / 30); // 300 bit/s, 8N1
    auto feed = [&](PtyPair &pty, std::atomic<Clock::rep> &writtenAt, auto ending) {
        return std::thread([&pty, &writtenAt, ending, lineRate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            auto next = Clock::now();
            for (int i = 0; i < bytes + 200 && !ending(); ++i) {
                next += lineRate;
                std::this_thread::sleep_until(next);
                writtenAt = Clock::now().time_since_epoch().count();
                if (!pty.write("x"))
                    break;
            }
        });
    };
    auto at = [](const std::atomic<Clock::rep> &t) {
        return Clock::time_point(Clock::duration(t.load()));
    };

    // Reference: a plain line edit, the byte put in front of its text as it comes.
    std::vector<double> reference;
    {
        PtyPair pty;
        const int fd =
            ::open(pty.devicePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        QWidget window;
        window.resize(612, 60);
        auto *edit = new QLineEdit(&window);
        edit->setGeometry(16, 32, 585, 19);
        window.show();
        PaintClock clock(edit);
        std::atomic<Clock::rep> writtenAt{0};
        std::atomic<bool> done{false};
        QEventLoop loop;
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &window, [&] {
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            edit->setText(QString::fromLatin1(buffer, n) + edit->text());
            edit->setCursorPosition(0);
            clock.textChanged(at(writtenAt));
            if (clock.latencies.size() >= size_t(bytes)) {
                done = true;
                loop.quit();
            }
        });
        std::thread writer = feed(pty, writtenAt, [&] { return done.load(); });
        loop.exec();
        writer.join();
        ::close(fd);
        reference = clock.latencies;
    }

    std::vector<double> painted;
    {
        ReceiverOnPty onPty;
        auto &[pty, com1, receiver, form] = onPty;
        PaintClock clock(form.Text9);
        std::atomic<Clock::rep> writtenAt{0};
        QObject::connect(form.Text9, &TextField::textChanged, &form, [&](const QString &t) {
            if (!t.isEmpty())
                clock.textChanged(at(writtenAt));
            if (clock.latencies.size() >= size_t(bytes))
                receiver.endProgram(0);
        });
        std::thread writer = feed(pty, writtenAt, [&] { return receiver.isEnding(); });
        form.Command2->click();
        writer.join();
        painted = clock.latencies;
    }
    const auto r = percentiles(reference), q = percentiles(painted);
    std::printf("painted_median %.1f %.1f ms\npainted_p99 %.1f %.1f ms\n", q[0], r[0], q[1], r[1]);
    return 0;
}

// Counts the window's frames (one per update request that paints) and each control's paints.
class FrameCounter final : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            QString name = w->objectName();
            if (name.isEmpty() && w->parentWidget())
                name = w->parentWidget()->objectName() + QStringLiteral("/editor");
            ++paints[name];
            frameHadPaint = true;
        } else if (event->type() == QEvent::UpdateRequest) {
            if (frameHadPaint)
                ++frames;
            frameHadPaint = false;
        }
        return false;
    }
    QMap<QString, int> paints;
    int frames = 0;
    bool frameHadPaint = false;
};

int framesBench()
{
    ReceiverOnPty onPty;
    auto &[pty, com1, receiver, form] = onPty;
    FrameCounter counter;
    std::atomic<bool> counting{false};
    FrameContent content;
    content.fieldCodes = {0, 51, 128, 255, 2, 100, 200, 10};
    const QByteArray frame = encodeFrame(content);
    std::thread writer([&] {
        auto next = Clock::now();
        for (qsizetype i = 0; !receiver.isEnding(); ++i) {
            next += std::chrono::microseconds(1000000 / 30);
            std::this_thread::sleep_until(next);
            if (!pty.write(frame.mid(i % frame.size(), 1)))
                break;
        }
    });
    constexpr int seconds = 10;
    QTimer::singleShot(4000, &form, [&] { qApp->installEventFilter(&counter); });
    QTimer::singleShot(4000 + seconds * 1000, &form, [&] {
        qApp->removeEventFilter(&counter);
        receiver.endProgram(0);
    });
    form.Command2->click();
    writer.join();
    // The paint after the last is posted as the frame's update request ends: count it too.
    const int frames = counter.frames + (counter.frameHadPaint ? 1 : 0);
    std::printf("frames_per_second %.1f - /s\n", frames / double(seconds));
    for (auto it = counter.paints.cbegin(); it != counter.paints.cend(); ++it)
        std::fprintf(stderr, "  %s: %.1f paints/s\n", qPrintable(it.key()),
                     it.value() / double(seconds));
    return 0;
}

// The real link, with every chunk it hands out recorded since the receive text last started
// anew (a discard at the end of a cycle, or a close before a reopen).
class RecordingLink final : public SerialLink {
public:
    RecordingLink() { connect(&inner_, &SerialLink::failed, this, &SerialLink::failed); }
    void setCommPort(int p) override { inner_.setCommPort(p); }
    int commPort() const override { return inner_.commPort(); }
    QString devicePath() const override { return inner_.devicePath(); }
    void setSettings(const LineSettings &s) override { inner_.setSettings(s); }
    void setInputLen(int l) override { inner_.setInputLen(l); }
    bool portOpen() const override { return inner_.portOpen(); }
    void setPortOpen(bool open) override
    {
        if (!open && inner_.portOpen()) {
            chunks.clear();
            restartedWithSpace = true;
        }
        inner_.setPortOpen(open);
    }
    int inBufferCount() const override { return inner_.inBufferCount(); }
    void discardInput() override
    {
        discarded += inner_.inBufferCount();
        chunks.clear();
        restartedWithSpace = false;
        inner_.discardInput();
    }
    QString input() override
    {
        const QString chunk = inner_.input();
        read += chunk.size();
        chunks.push_back(chunk);
        return chunk;
    }

    // What the received-data field must hold: the chunks, newest first, each in arrival order.
    QString expectedText() const
    {
        QString text;
        for (auto it = chunks.rbegin(); it != chunks.rend(); ++it)
            text += *it;
        return restartedWithSpace ? text + u' ' : text;
    }

    std::vector<QString> chunks;
    bool restartedWithSpace = false;
    long long read = 0;
    long long discarded = 0;

private:
    QtSerialLink inner_;
};

struct HeadroomStep {
    double achievedRate = 0;
    bool keptUp = false;
    bool inOrder = false;
    int decodes = 0;
    int wrongDecodes = 0;
};

HeadroomStep headroomStep(int rate, int milliseconds)
{
    FrameContent content;
    content.fieldCodes = {0, 51, 128, 255, 2, 100, 200, 10};
    const QByteArray frame = encodeFrame(content);

    PtyPair pty;
    PortOverride com1(1, pty.devicePath());
    auto owned = std::make_unique<RecordingLink>();
    RecordingLink *link = owned.get();
    Controller receiver(std::move(owned), reportOnStderr);
    Form1 &form = receiver.window();
    form.show();

    HeadroomStep step;
    // Fields are written only when they change; with the same frame over and over, a later
    // change of a reading or a letter in Text11 is a decode that read the frame shifted. That
    // is what a read of several characters does, since a chunk goes in front of the text in
    // arrival order: counted, to show where one character a read stops, not a failure.
    bool firstDecode = true;
    QObject::connect(form.Text10, &TextField::textChanged, &form, [&](const QString &t) {
        if (t == u"36")
            ++step.decodes;
    });
    QObject::connect(form.Text1, &TextField::textChanged, &form, [&](const QString &) {
        if (!firstDecode)
            ++step.wrongDecodes;
        firstDecode = false;
    });
    QObject::connect(form.Text11, &TextField::textChanged, &form, [&](const QString &t) {
        if (!t.isEmpty())
            ++step.wrongDecodes;
    });

    std::atomic<bool> stop{false};
    std::atomic<long long> written{0};
    Clock::time_point writeStart, writeEnd;
    std::thread writer([&] {
        constexpr auto tick = std::chrono::milliseconds(5);
        QByteArray stream;
        long long position = 0;
        writeStart = Clock::now();
        auto next = writeStart;
        while (!stop) {
            // Whatever the schedule says is due by now: a writer held up catches up.
            const double due =
                rate * std::chrono::duration<double>(Clock::now() - writeStart).count();
            const long long count = static_cast<long long>(due) - position;
            while (stream.size() < count)
                stream += frame;
            if (count > 0 && !pty.write(stream.left(count)))
                break;
            if (count > 0) {
                stream.remove(0, count);
                position += count;
                written = position;
            }
            next += tick;
            std::this_thread::sleep_until(next);
        }
        writeEnd = Clock::now();
    });
    QTimer::singleShot(milliseconds, &form, [&] {
        stop = true;
        // Let the receiver take what is still on its way, then end.
        QTimer::singleShot(300, &form, [&] {
            const QString expected = link->expectedText();
            step.inOrder = !expected.isEmpty() && form.Text9->text() == expected;
            receiver.endProgram(0);
        });
    });
    form.Command2->click();
    writer.join();

    const double seconds = std::chrono::duration<double>(writeEnd - writeStart).count();
    step.achievedRate = written / seconds;
    const long long backlog = written - link->read - link->discarded;
    step.keptUp = step.achievedRate >= 0.95 * rate && backlog <= std::max(4096, rate / 2);
    return step;
}

double plainReaderThroughput()
{
    PtyPair pty;
    const int fd = ::open(pty.devicePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const QByteArray block(4096, 'x');
        while (!stop && pty.write(block)) {
        }
    });
    long long got = 0;
    char buffer[4096];
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got += n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    ::close(fd);
    pty.hangUp();
    writer.join();
    return got / seconds;
}

int headroomBench()
{
    int best = 0;
    for (int rate : {300, 1000, 3000, 10000, 30000, 100000, 300000}) {
        const HeadroomStep s = headroomStep(rate, 4000);
        const bool ok = s.keptUp && s.inOrder && s.decodes > 0;
        std::fprintf(
            stderr, "rate %d B/s: achieved %.0f, decodes %d (%d read shifted), in order %d -> %s\n",
            rate, s.achievedRate, s.decodes, s.wrongDecodes, s.inOrder,
            ok ? "kept up" : "fell behind");
        if (!ok)
            break;
        best = rate;
    }
    std::printf("headroom %d %.0f B/s\n", best, plainReaderThroughput());
    return 0;
}

int startupBench(const QString &which, bool stay)
{
    std::unique_ptr<Controller> receiver;
    std::unique_ptr<QWidget> bare;
    QWidget *window = nullptr;
    if (which == u"form") {
        receiver = std::make_unique<Controller>(std::make_unique<QtSerialLink>(), OperatorMessages());
        window = &receiver->window();
    } else {
        bare = std::make_unique<QWidget>();
        window = bare.get();
    }
    window->resize(612, 348);
    window->show();
    while (!window->windowHandle() || !window->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Timed by its first paint on the X server instead: it stays until it is ended.
    if (stay)
        return QCoreApplication::exec();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    substituteLayoutFont();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == u"decode")
        return decodeBench();
    if (mode == u"memory")
        return memoryBench();
    if (mode == u"latency")
        return latencyBench();
    if (mode == u"frames")
        return framesBench();
    if (mode == u"painted")
        return paintedBench();
    if (mode == u"headroom")
        return headroomBench();
    if (mode == u"startup" && argc > 2)
        return startupBench(QString::fromLocal8Bit(argv[2]),
                            argc > 3 && qstrcmp(argv[3], "stay") == 0);
    std::fprintf(
        stderr,
        "usage: bench_receiver decode|memory|latency|frames|painted|headroom|startup form|bare [stay]\n");
    return 2;
}
