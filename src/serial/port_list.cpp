#include "serial/port_list.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

QString describe(const QSerialPortInfo &port)
{
    QString description = port.description();
    const QString maker = port.manufacturer();
    if (maker.isEmpty() || description.contains(maker))
        return description;
    return description.isEmpty() ? maker : QStringLiteral("%1 (%2)").arg(description, maker);
}

bool byDevice(const PortEntry &a, const PortEntry &b)
{
    return a.device < b.device;
}

} // namespace

QList<PortEntry> serialPortEntries(const QString &byIdFolder)
{
    QList<PortEntry> ports;
    QHash<QString, QString> descriptions; // by the canonical device path
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        ports.append({port.systemLocation(), describe(port)});
        descriptions.insert(QFileInfo(port.systemLocation()).canonicalFilePath(),
                            ports.last().description);
    }
    std::sort(ports.begin(), ports.end(), byDevice);

    QList<PortEntry> stable;
    const QDir folder(byIdFolder);
    for (const QFileInfo &link :
         folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = link.canonicalFilePath();
        if (target.isEmpty())
            continue; // a link to a device that went away
        QString description = descriptions.value(target);
        description = description.isEmpty()
                          ? QFileInfo(target).fileName()
                          : QStringLiteral("%1, %2").arg(QFileInfo(target).fileName(), description);
        stable.append({link.absoluteFilePath(), description});
    }
    std::sort(stable.begin(), stable.end(), byDevice);
    return ports + stable;
}
