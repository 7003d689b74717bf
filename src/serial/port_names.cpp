#include "serial/port_names.h"

QString devicePathForPort(int commPort, const QProcessEnvironment &environment,
                          PortPlatform platform)
{
    QString chosen = environment.value(portVariable(commPort));
    if (!chosen.isEmpty())
        return chosen;
    if (platform == PortPlatform::Windows)
        return QStringLiteral("COM%1").arg(commPort);
    return QStringLiteral("/dev/ttyS%1").arg(commPort - 1);
}

QString portDisplayName(int commPort)
{
    return QStringLiteral("COM %1").arg(commPort);
}

QString portVariable(int commPort)
{
    return QStringLiteral("RICEVITORE_COM%1").arg(commPort);
}
