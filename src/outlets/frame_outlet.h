#pragma once

#include "outlets/frame_record.h"

// Where a decoded frame goes besides the window. An outlet must not make the window's thread
// wait: the receive loop calls it between two characters.
class FrameOutlet {
public:
    virtual ~FrameOutlet();
    virtual void put(const FrameRecord &record) = 0;
};
