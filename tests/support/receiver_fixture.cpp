#include "receiver_fixture.h"

#include "acquisition/frame_encoder.h"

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

void ReceiverFixture::endAtRead(int read)
{
    auto previous = link->onRead;
    link->onRead = [this, read, previous](int n) {
        if (previous)
            previous(n);
        if (n == read)
            form->endProgram(0);
    };
}
