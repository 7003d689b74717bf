#pragma once

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// Which file a path named when it was opened: its device and inode. A file that was removed,
// renamed away or replaced keeps its identity while its path comes to name another file or none,
// which is how a rotation or a deletion under an open file is noticed.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    [[nodiscard]] static FileIdentity of(const struct stat &info)
    {
        return {info.st_dev, info.st_ino};
    }
    [[nodiscard]] bool isKnown() const { return device != 0 || inode != 0; }
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// What a path names now, against a file known by its identity. The path itself is looked at,
// not what a symbolic link there leads to: a link put in the file's place is another file.
enum class PathNames {
    Same,    // the known file
    Other,   // no file, or another one
    Unknown, // the path cannot be looked at now (a folder unreadable for a moment)
};
[[nodiscard]] PathNames pathNames(const QString &path, const FileIdentity &known);
