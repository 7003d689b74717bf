#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A pseudo-terminal pair standing in for a serial cable: the program opens `devicePath()`,
// the test writes to and reads from the other end.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return master_ >= 0; }
    QString devicePath() const { return devicePath_; }
    int masterFd() const { return master_; }

    // Writes everything, or returns false when the far side is gone or has taken nothing for
    // two seconds.
    [[nodiscard]] bool write(const QByteArray &bytes);
    // Hangs up the far end: the device side sees the cable go.
    void hangUp();

private:
    int master_ = -1;
    int slaveKeepAlive_ = -1;
    QString devicePath_;
};

// Points "COM n" at a device (RICEVITORE_COMn) for the life of the object.
class PortOverride {
public:
    PortOverride(int commPort, const QString &device)
        : name_("RICEVITORE_COM" + QByteArray::number(commPort))
    {
        qputenv(name_.constData(), device.toLocal8Bit());
    }
    ~PortOverride() { qunsetenv(name_.constData()); }
    PortOverride(const PortOverride &) = delete;
    PortOverride &operator=(const PortOverride &) = delete;

private:
    QByteArray name_;
};
