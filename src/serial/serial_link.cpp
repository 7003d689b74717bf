#include "serial/serial_link.h"

SerialLink::~SerialLink() = default;

void SerialLink::reportFailure(const LinkFailure &failure) const
{
    if (failureHandler_)
        failureHandler_(failure);
}
