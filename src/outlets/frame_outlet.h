#pragma once

#include "outlets/frame_record.h"

// Where a decoded frame goes besides the window. An outlet must not make the window's thread
// wait: the receive loop calls it between two characters.
class FrameOutlet {
public:
    virtual ~FrameOutlet();
    virtual void put(const FrameRecord &record) = 0;
    // What the line is doing now: "receiving", "silent" (no decode for a while), "lost" (while
    // the program keeps watch for it) or "closed". Of no interest to most outlets.
    virtual void lineStateChanged(const QByteArray &state) { Q_UNUSED(state) }
};
