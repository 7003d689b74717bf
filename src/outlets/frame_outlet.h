#pragma once

#include "outlets/frame_record.h"

#include <QByteArray>

// What the station's line is doing, as the window marks it and the broker's line topic says:
// closed, receiving, silent (no decode for a while) or lost (while the program keeps watch for
// it).
enum class LineState { Closed, Receiving, Silent, Lost };

// "closed", "receiving", "silent", "lost": the line topic's words.
[[nodiscard]] QByteArray lineStateName(LineState state);

// Where a decoded frame goes besides the window. An outlet must not make the window's thread
// wait: the receive loop calls it between two characters.
class FrameOutlet {
public:
    virtual ~FrameOutlet();
    virtual void put(const FrameRecord &record) = 0;
    // What the line is doing now. Of no interest to most outlets.
    virtual void lineStateChanged(LineState state) { Q_UNUSED(state) }
};
