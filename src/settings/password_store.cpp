#include "settings/password_store.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace {

const QString service = QStringLiteral("it.ricevitore.Ricevitore");

QString keyFor(const QString &station)
{
    return QStringLiteral("mqtt-password/") + station;
}

// Runs `job` and waits for its end; false at the time-out (the job is left to end alone).
bool finished(QKeychain::Job *job, int milliseconds)
{
    // Never a file in the clear where the keyring is missing.
    job->setInsecureFallback(false);
    job->setAutoDelete(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    job->start();
    if (!done)
        loop.exec();
    return done;
}

KeyringAnswer answerOf(const QKeychain::Job &job)
{
    KeyringAnswer answer;
    // Anything but an answer about the entry means no keyring to rely on: no bus, no Secret
    // Service, a keyring the operator left locked.
    answer.available = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    if (!answer.available)
        answer.error = job.errorString();
    return answer;
}

} // namespace

KeyringAnswer readBrokerPassword(const QString &station, int milliseconds)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    job->setKey(keyFor(station));
    if (!finished(job.get(), milliseconds)) {
        job.release()->setAutoDelete(true); // it ends by itself, later
        return {false, {}, QStringLiteral("il portachiavi non risponde")};
    }
    KeyringAnswer answer = answerOf(*job);
    if (job->error() == QKeychain::NoError)
        answer.password = job->textData();
    return answer;
}

KeyringAnswer storeBrokerPassword(const QString &station, const QString &password, int milliseconds)
{
    std::unique_ptr<QKeychain::Job> job;
    if (password.isEmpty()) {
        auto remove = std::make_unique<QKeychain::DeletePasswordJob>(service);
        job = std::move(remove);
    } else {
        auto write = std::make_unique<QKeychain::WritePasswordJob>(service);
        write->setTextData(password);
        job = std::move(write);
    }
    job->setKey(keyFor(station));
    if (!finished(job.get(), milliseconds)) {
        job.release()->setAutoDelete(true);
        return {false, {}, QStringLiteral("il portachiavi non risponde")};
    }
    return answerOf(*job);
}

QString noKeyringText()
{
    return QStringLiteral("Nessun portachiavi del desktop risponde: la password del broker non "
                          "si può conservare qui. Darla con la variabile "
                          "RICEVITORE_MQTT_PASSWORD.");
}
