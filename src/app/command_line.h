#pragma once

#include "outlets/mqtt_settings.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. The texts are Italian, since the whole program is.
struct CommandLine {
    enum class Action { Run, Help, Version, ListPorts, Refused };
    Action action = Action::Run;
    // Help or version text for stdout; for Refused, the reason and the usage line for stderr.
    QString text;

    // The device behind each port: the environment the serial link reads, with the options'
    // devices put over RICEVITORE_COM1 / RICEVITORE_COM2.
    QProcessEnvironment portEnvironment;
    QString recordFile; // empty: no record
    std::optional<MqttSettings> mqtt;
};

// Reads the arguments (argv, program name first) with `environment` for the variables they
// override or complete. Sets no process state.
[[nodiscard]] CommandLine parseCommandLine(const QStringList &arguments,
                                           const QProcessEnvironment &environment);

// Every serial port the system knows, one per line: device, description, manufacturer, serial
// number, USB vendor:product.
[[nodiscard]] QString listSerialPorts();
