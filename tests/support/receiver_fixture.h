#pragma once

#include "fake_link.h"

#include "window/form1.h"

#include <QStringList>

#include <memory>

// A window on a scripted link, with failure messages captured instead of shown.
struct ReceiverFixture {
    ReceiverFixture()
    {
        auto owned = std::make_unique<FakeLink>();
        link = owned.get();
        form = std::make_unique<Form1>(std::move(owned),
                                       [this](const QString &message) { messages << message; });
    }

    // Keeps the link fed with one sample frame (readings 0, 1, 2, 51, 128, 255, 10, 200 and
    // alarms "n"), one character per read, for ever.
    void feedFrames();
    // Keeps the link fed with this text, repeated, one character per read.
    void feedRepeated(const QString &arrivalOrder);
    // Ends the program when the link is asked for read number `read`, before it is used.
    void endAtRead(int read);

    FakeLink *link = nullptr;
    std::unique_ptr<Form1> form;
    QStringList messages;
};
