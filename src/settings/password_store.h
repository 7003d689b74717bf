#pragma once

#include <QString>

#include <functional>

class QObject;

// The broker's password in the desktop's keyring (the Secret Service), under the station's
// name: never in the settings file.
struct KeyringAnswer {
    // False where no keyring answers (no session bus, no Secret Service, a keyring left locked,
    // a prompt dismissed).
    bool available = false;
    QString password; // empty when none is kept
    QString error;    // what the keyring said, when it did not do it
};
using KeyringAnswered = std::function<void(const KeyringAnswer &answer)>;

// Each asks the keyring and calls `answered` once, when it answers, however long that takes:
// the keyring may open a prompt of its own (to unlock it, to make the first keyring), open as
// long as the person wants, so the question is never given up here. Where no session bus is
// there to ask, `answered` is called before the function returns. Nothing is called once
// `context` is gone; the keyring's job then ends by itself.
void readBrokerPassword(const QString &station, QObject *context, KeyringAnswered answered);
// An empty password removes the one kept.
void storeBrokerPassword(const QString &station, const QString &password, QObject *context,
                         KeyringAnswered answered);

// What the dialog says where no keyring answers.
[[nodiscard]] QString noKeyringText();
