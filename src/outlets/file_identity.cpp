/*
 * Compares the device and inode now at a path with a known file's.
 */
#include "outlets/file_identity.h"

#include <QFile>

#include <cerrno>

PathNames pathNames(const QString &path, const FileIdentity &known)
{
    struct stat there {};
    // A missing entry is a definite answer; other errors decide nothing.
    if (::lstat(QFile::encodeName(path).constData(), &there) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathNames::Other : PathNames::Unknown;
    return known.isKnown() && FileIdentity::of(there) == known ? PathNames::Same : PathNames::Other;
}
