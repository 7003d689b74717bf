/*
 * Gives each line state its fixed lowercase word, and holds the outlet base class's out-of-line
 * destructor.
 */
#include "outlets/frame_outlet.h"

FrameOutlet::~FrameOutlet() = default;

QByteArray lineStateName(LineState state)
{
    switch (state) {
    case LineState::Closed:
        return QByteArrayLiteral("closed");
    case LineState::Receiving:
        return QByteArrayLiteral("receiving");
    case LineState::Silent:
        return QByteArrayLiteral("silent");
    case LineState::Lost:
        return QByteArrayLiteral("lost");
    }
    // Only a value cast from outside the four enumerators gets here, and yields an empty array.
    return {};
}
