#include "serial/port_list.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

bool byDevice(const PortEntry &a, const PortEntry &b)
{
    return a.device < b.device;
}

} // namespace

QList<PortEntry> serialPorts(const QString &byIdFolder)
{
    QList<PortEntry> ports;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        PortEntry entry;
        entry.device = port.systemLocation();
        entry.description = port.description();
        entry.manufacturer = port.manufacturer();
        entry.serialNumber = port.serialNumber();
        if (port.hasVendorIdentifier() && port.hasProductIdentifier())
            entry.usb = QStringLiteral("%1:%2")
                            .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                            .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'));
        ports.append(entry);
    }
    std::sort(ports.begin(), ports.end(), byDevice);
    QHash<QString, qsizetype> byTarget; // each port by its canonical path
    for (qsizetype i = 0; i < ports.size(); ++i)
        byTarget.insert(QFileInfo(ports.at(i).device).canonicalFilePath(), i);

    QList<PortEntry> stable;
    for (const QFileInfo &link :
         QDir(byIdFolder)
             .entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString target = link.canonicalFilePath();
        if (target.isEmpty())
            continue; // a link to a device that went away
        PortEntry entry;
        if (const auto port = byTarget.constFind(target); port != byTarget.cend()) {
            ports[port.value()].stableNames << link.absoluteFilePath();
            entry = ports.at(port.value());
            entry.stableNames.clear();
        }
        entry.device = link.absoluteFilePath();
        entry.leadsTo = target;
        stable.append(entry);
    }
    std::sort(stable.begin(), stable.end(), byDevice);
    return ports + stable;
}

QString portListText(const QList<PortEntry> &entries)
{
    auto orDash = [](const QString &s) { return s.isEmpty() ? QStringLiteral("-") : s; };
    QList<QStringList> rows{{QStringLiteral("Dispositivo"), QStringLiteral("Descrizione"),
                             QStringLiteral("Produttore"), QStringLiteral("Numero di serie"),
                             QStringLiteral("USB"), QStringLiteral("Nomi stabili")}};
    for (const PortEntry &port : entries)
        if (port.leadsTo.isEmpty())
            rows << QStringList{port.device,
                                orDash(port.description),
                                orDash(port.manufacturer),
                                orDash(port.serialNumber),
                                orDash(port.usb),
                                orDash(port.stableNames.join(QStringLiteral(", ")))};
    if (rows.size() == 1)
        return QStringLiteral("Nessuna porta seriale trovata.\n");
    // Columns as wide as their widest cell; the last one as it is.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out += line + u'\n';
    }
    return out;
}

QString listSerialPorts(const QString &byIdFolder)
{
    return portListText(serialPorts(byIdFolder));
}
