/*
 * Joins a Controller to a FakeLink and scripts the link through its callbacks. The controller owns
 * the link, so the bare pointer kept here is good only while the receiver lives. Each feeding
 * method replaces onStarved, so the last one called decides the input.
 */
#include "receiver_fixture.h"

#include "acquisition/frame_encoder.h"

ReceiverFixture::ReceiverFixture()
{
    substituteLayoutFont();
    auto owned = std::make_unique<FakeLink>();
    link = owned.get();
    receiver = std::make_unique<Controller>(
        std::move(owned), [this](const QString &message) { messages << message; });
    form = &receiver->window();
    link->onRunaway = [this] { receiver->endProgram(99); };
}

void ReceiverFixture::feedFrames()
{
    FrameContent content;
    content.fieldCodes = {0, 1, 2, 51, 128, 255, 10, 200};
    feedRepeated(QString::fromLatin1(encodeFrame(content)));
}

void ReceiverFixture::feedRepeated(const QString &arrivalOrder)
{
    link->onStarved = [this, arrivalOrder] {
        if (link->portOpen())
            link->queueText(arrivalOrder);
    };
}

void ReceiverFixture::feedFirstThenLater(const FrameContent &first, const FrameContent &later,
                                         int firstKindReads)
{
    const QString a = QString::fromLatin1(encodeFrame(first));
    const QString b = QString::fromLatin1(encodeFrame(later));
    link->onStarved = [this, a, b, firstKindReads] {
        if (!link->portOpen())
            return;
        // The read count picks both frame and character: with ten-character frames and
        // firstKindReads 25, count 24 gives character 4 of the first, count 25 character 5 of the
        // later.
        const int next = link->reads;
        const QString &frame = next < firstKindReads ? a : b;
        link->queueText(QString(frame.at(next % frame.size())));
    };
}

void ReceiverFixture::endAtRead(int read)
{
    // The earlier hook is kept and runs first, so several calls add up.
    auto previous = link->onRead;
    link->onRead = [this, read, previous](int n) {
        if (previous)
            previous(n);
        if (n == read)
            receiver->endProgram(0);
    };
}
