#pragma once

#include <QProcessEnvironment>
#include <QString>

// The device behind "COM n". RICEVITORE_COM1 / RICEVITORE_COM2, when set and not empty, name it
// (a USB adapter such as /dev/ttyUSB0, or a pseudo-terminal); otherwise it is the n-th built-in
// port: /dev/ttyS<n-1> on Linux, COMn on Windows.
enum class PortPlatform { Unix, Windows };

// The platform this program runs on.
#ifdef Q_OS_WIN
inline constexpr PortPlatform hostPlatform = PortPlatform::Windows;
#else
inline constexpr PortPlatform hostPlatform = PortPlatform::Unix;
#endif

[[nodiscard]] QString devicePathForPort(int commPort, const QProcessEnvironment &environment,
                                        PortPlatform platform);

// The variable that names the device behind "COM n": RICEVITORE_COM1.
[[nodiscard]] QString portVariable(int commPort);

// The name the operator knows the port by: "COM 1".
[[nodiscard]] QString portDisplayName(int commPort);
