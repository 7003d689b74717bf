/*
 * Defines the abstract link's virtual destructor, which runs after an implementation's own.
 */
#include "serial/serial_link.h"

SerialLink::~SerialLink() = default;
