#include "serial/link_failure.h"

#include "serial/port_names.h"

QString failureMessage(const LinkFailure &failure)
{
    QString what;
    switch (failure.kind) {
    case LinkFailure::Kind::Open:
        what = QStringLiteral("Impossibile aprire la porta seriale %1 (%2).");
        break;
    case LinkFailure::Kind::Settings:
        what = QStringLiteral("La porta seriale %1 (%2) non accetta le impostazioni di linea.");
        break;
    case LinkFailure::Kind::Lost:
        what = QStringLiteral("La comunicazione sulla porta seriale %1 (%2) si è interrotta.");
        break;
    }
    const QString reason = failure.reason.isEmpty() ? QStringLiteral("errore sconosciuto")
                                                    : failure.reason;
    return what.arg(portDisplayName(failure.commPort), failure.devicePath) +
           QStringLiteral("\nCausa: %1\n\nIl programma termina.").arg(reason);
}
