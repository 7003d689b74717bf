#include "outlets/system_reason.h"

#include <QtGlobal>

#include <cerrno>

QString systemReason(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("file o cartella inesistente");
    case EACCES:
    case EPERM:
        return QStringLiteral("permesso negato");
    case EISDIR:
        return QStringLiteral("è una cartella");
    case ENOTDIR:
        return QStringLiteral("una parte del percorso non è una cartella");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("spazio esaurito sul disco");
    case EFBIG:
        return QStringLiteral("file troppo grande");
    case EROFS:
        return QStringLiteral("file system di sola lettura");
    case EIO:
        return QStringLiteral("errore di ingresso/uscita");
    case EBUSY:
        return QStringLiteral("dispositivo o risorsa occupati");
    case ENAMETOOLONG:
        return QStringLiteral("nome di file troppo lungo");
    case ELOOP:
        return QStringLiteral("è un collegamento simbolico");
    default:
        return qt_error_string(error);
    }
}
