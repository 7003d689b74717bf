#pragma once

#include <QString>
#include <QStringList>

// A serial device the system knows, as the port list (--list-ports) and the settings dialog
// show it: a port, or a stable name that leads to one. A plain value, so that the window can
// offer the devices without any serial port of its own.
struct PortEntry {
    QString device;       // the path to open: /dev/ttyUSB0, or a stable /dev/serial/by-id/... link
    QString description;  // what the system says of the port: "FT232R USB UART"; may be empty
    QString manufacturer; // may be empty
    QString serialNumber; // may be empty
    QString usb;          // vendor:product, as "0403:6001"; empty for a device not on USB
    QStringList stableNames; // of a port: the stable names that lead to it
    QString leadsTo;         // of a stable name: the device it leads to; empty for a port

    // What the entry is, in a few words: "FT232R USB UART (FTDI)" for a port, and for a stable
    // name the device it leads to first, "ttyUSB0, FT232R USB UART (FTDI)".
    [[nodiscard]] QString summary() const
    {
        QString words = description;
        if (!manufacturer.isEmpty() && !description.contains(manufacturer))
            words = description.isEmpty()
                        ? manufacturer
                        : QStringLiteral("%1 (%2)").arg(description, manufacturer);
        if (leadsTo.isEmpty())
            return words;
        const QString target = leadsTo.section(u'/', -1);
        return words.isEmpty() ? target : QStringLiteral("%1, %2").arg(target, words);
    }
};
