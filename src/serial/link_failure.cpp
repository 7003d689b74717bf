#include "serial/link_failure.h"

#include "serial/port_names.h"

namespace {

QString reasonOf(const LinkFailure &failure)
{
    return failure.reason.isEmpty() ? QStringLiteral("errore sconosciuto") : failure.reason;
}

} // namespace

QString failureReason(LinkFailure::Kind kind, QSerialPort::SerialPortError error,
                      const QString &systemWords, bool deviceExists, bool deviceReadable)
{
    if (error == QSerialPort::PermissionError && deviceExists && deviceReadable)
        return QStringLiteral("porta già in uso da un altro programma");
    if (kind == LinkFailure::Kind::Lost && (!deviceExists || error == QSerialPort::ResourceError ||
                                            error == QSerialPort::DeviceNotFoundError))
        return QStringLiteral("dispositivo scollegato");
    if (error == QSerialPort::DeviceNotFoundError && !deviceExists)
        return QStringLiteral("file o cartella inesistente");
    return systemWords;
}

QString failureMessage(const LinkFailure &failure, bool programEnds)
{
    QString what;
    switch (failure.kind) {
    case LinkFailure::Kind::Open:
        what = QStringLiteral("Impossibile aprire la porta seriale %1 (%2).");
        break;
    case LinkFailure::Kind::Settings:
        what = QStringLiteral("La porta seriale %1 (%2) non accetta le impostazioni della linea.");
        break;
    case LinkFailure::Kind::Lost:
        what = QStringLiteral("La comunicazione sulla porta seriale %1 (%2) si è interrotta.");
        break;
    }
    QString message = what.arg(portDisplayName(failure.commPort), failure.devicePath) +
                      QStringLiteral("\nCausa: %1").arg(reasonOf(failure));
    if (failure.noReadAccess)
        message += QStringLiteral(
            "\n\nSu Linux le porte seriali appartengono al gruppo \"dialout\": aggiungere "
            "l'utente al gruppo (sudo usermod -aG dialout $USER), poi uscire dalla sessione e "
            "rientrare.");
    return programEnds ? message + QStringLiteral("\n\nIl programma termina.") : message;
}

QString lineLostNotice(const LinkFailure &failure, int retrySeconds)
{
    return QStringLiteral("La comunicazione sulla porta seriale %1 (%2) si è interrotta.\n"
                          "Causa: %3\n\n"
                          "Nuovo tentativo ogni %4 secondi: la ricezione riprenderà da sola.")
        .arg(portDisplayName(failure.commPort), failure.devicePath, reasonOf(failure))
        .arg(retrySeconds);
}

QString lineBackNotice(int commPort, const QString &devicePath)
{
    return QStringLiteral("La porta seriale %1 (%2) è di nuovo aperta: la ricezione riprende.")
        .arg(portDisplayName(commPort), devicePath);
}
