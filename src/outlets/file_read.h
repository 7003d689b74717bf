#pragma once

#include <QByteArray>

#include <sys/types.h>

// Reads `size` bytes of the open file `fd` from `at` into `bytes`, or fewer where the file
// ends, whatever the system hands over at a time and across interrupted calls; returns 0, or
// the system's error.
[[nodiscard]] int readAt(int fd, off_t at, off_t size, QByteArray *bytes);
