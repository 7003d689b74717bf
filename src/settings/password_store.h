#pragma once

#include <QString>

// The broker's password in the desktop's keyring (the Secret Service), under the station's
// name: never in the settings file. Each call waits, in a local event loop, for the keyring's
// answer, at most `milliseconds`.
struct KeyringAnswer {
    // False where no keyring answers (no session bus, no Secret Service, a time-out).
    bool available = false;
    QString password; // empty when none is kept
    QString error;    // what the keyring said, when it did not do it
};

[[nodiscard]] KeyringAnswer readBrokerPassword(const QString &station, int milliseconds = 3000);
// An empty password removes the one kept.
[[nodiscard]] KeyringAnswer storeBrokerPassword(const QString &station, const QString &password,
                                                int milliseconds = 3000);

// What the dialog says where no keyring answers.
[[nodiscard]] QString noKeyringText();
