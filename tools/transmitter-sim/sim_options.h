#pragma once

#include "frame_source.h"

#include <QString>
#include <QStringList>

struct SimOptions {
    FrameSource source;
    QString device;       // write to this serial device; empty: make a pseudo-terminal pair
    QString link;         // with a pty, a symlink to its receiver side
    long long frames = 0; // 0: for ever
    int bitRate = 300;    // bit/s on the line; a character takes 10 bits (8N1)
};

// Parses the simulator's command line. On a mistake returns false with `error` set.
bool parseSimOptions(const QStringList &arguments, SimOptions &options, QString &error);

QString simUsage();
