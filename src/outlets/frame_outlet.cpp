#include "outlets/frame_outlet.h"

FrameOutlet::~FrameOutlet() = default;
