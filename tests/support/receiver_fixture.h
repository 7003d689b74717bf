#pragma once

#include "fake_link.h"

#include "acquisition/frame_encoder.h"
#include "app/controller.h"
#include "window/form1.h"

#include <QStringList>

#include <memory>

// The program on a scripted link, with failure messages captured instead of shown: `receiver`
// is the controller, `form` its window.
struct ReceiverFixture {
    ReceiverFixture();

    // Keeps the link fed with one sample frame (readings 0, 1, 2, 51, 128, 255, 10, 200 and
    // alarms "n"), one character per read, for ever.
    void feedFrames();
    // Keeps the link fed with this text, repeated, one character per read.
    void feedRepeated(const QString &arrivalOrder);
    // Keeps the link fed one character per read: frame `first` over and over for the first
    // `firstKindReads` reads, then `later` for ever.
    void feedFirstThenLater(const FrameContent &first, const FrameContent &later,
                            int firstKindReads);
    // Ends the program when the link is asked for read number `read`, before it is used.
    void endAtRead(int read);

    FakeLink *link = nullptr;
    std::unique_ptr<Controller> receiver;
    Form1 *form = nullptr;
    QStringList messages;
};
