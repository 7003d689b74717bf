#pragma once

#include "app/controller.h"
#include "outlets/frame_outlet.h"

// An outlet that ends the program, as "Esci" does, once it has taken `decodes` records.
class EndAfter final : public FrameOutlet {
public:
    EndAfter(Controller &controller, int decodes) : controller_(controller), left_(decodes) {}
    void put(const FrameRecord &) override
    {
        if (--left_ == 0)
            controller_.exitProgram();
    }

private:
    Controller &controller_;
    int left_;
};
