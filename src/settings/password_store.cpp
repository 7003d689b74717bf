#include "settings/password_store.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QObject>

#include <utility>

namespace {

const QString service = QStringLiteral("it.ricevitore.Ricevitore");

QString keyFor(const QString &station)
{
    return QStringLiteral("mqtt-password/") + station;
}

KeyringAnswer answerOf(const QKeychain::Job &job)
{
    KeyringAnswer answer;
    // Anything but an answer about the entry means no keyring to rely on: no bus, no Secret
    // Service, a keyring the operator left locked, a prompt dismissed. No entry is an answer to
    // a read or a removal, never to keeping a password.
    const bool writing = qobject_cast<const QKeychain::WritePasswordJob *>(&job) != nullptr;
    answer.available =
        job.error() == QKeychain::NoError || (job.error() == QKeychain::EntryNotFound && !writing);
    if (!answer.available)
        answer.error = job.errorString();
    if (const auto *read = qobject_cast<const QKeychain::ReadPasswordJob *>(&job);
        read && job.error() == QKeychain::NoError)
        answer.password = read->textData();
    return answer;
}

// Starts `job`, which deletes itself once it has finished.
void run(QKeychain::Job *job, const QString &station, QObject *context, KeyringAnswered answered)
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        // Without a bus there is nobody to wait for: said at once.
        delete job;
        answered({false, {}, QStringLiteral("nessun bus di sessione")});
        return;
    }
    // Never a file in the clear where the keyring is missing.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(keyFor(station));
    QObject::connect(
        job, &QKeychain::Job::finished, context,
        [answered = std::move(answered)](QKeychain::Job *done) { answered(answerOf(*done)); });
    job->start();
}

} // namespace

void readBrokerPassword(const QString &station, QObject *context, KeyringAnswered answered)
{
    run(new QKeychain::ReadPasswordJob(service), station, context, std::move(answered));
}

void storeBrokerPassword(const QString &station, const QString &password, QObject *context,
                         KeyringAnswered answered)
{
    if (password.isEmpty()) {
        run(new QKeychain::DeletePasswordJob(service), station, context, std::move(answered));
        return;
    }
    auto *write = new QKeychain::WritePasswordJob(service);
    write->setTextData(password);
    run(write, station, context, std::move(answered));
}

QString noKeyringText()
{
    return QStringLiteral("Nessun portachiavi del desktop risponde: la password del broker non "
                          "si può conservare qui. Darla con la variabile "
                          "RICEVITORE_MQTT_PASSWORD.");
}
