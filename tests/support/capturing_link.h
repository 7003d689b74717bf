#pragma once

#include "serial/qt_serial_link.h"

#include <QList>

// The real link set up as the window's start-up sets it (COM 1 at 300,N,8,1, every character
// per read), with its failures collected instead of reported.
struct CapturingLink {
    CapturingLink()
    {
        QObject::connect(&link, &SerialLink::failed,
                         [this](const LinkFailure &f) { failures << f; });
        link.setInputLen(0);
        link.setCommPort(1);
        link.setSettings(transmitterLine);
    }
    QtSerialLink link;
    QList<LinkFailure> failures;
};
