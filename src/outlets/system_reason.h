#pragma once

#include <QString>

// The system's reason for a failed file operation, in Italian like every other text of the
// program: the common errno values from a table of our own, the system's text otherwise.
[[nodiscard]] QString systemReason(int error);
