#pragma once

#include "outlets/frame_outlet.h"

#include <QObject>
#include <QString>

#include <sys/types.h>

// The CSV record of decoded frames: one row per decode appended to a file that starts with the
// header. Each row goes to the file in one write, so a crash or a kill loses at most the row
// being written and never leaves half a row with more rows after it.
//
// The record is a regular file named by its path itself: a symbolic link would send the rows
// into whatever file it points to, and a FIFO or a device could block the window on every
// row for as long as nobody reads it. Every row is appended at the file's end, wherever that
// is by then, and the path is checked before each one, so that a rotation of the file from
// outside neither loses the rows that follow nor leaves them behind a hole.
class CsvRecord final : public QObject, public FrameOutlet {
    Q_OBJECT

public:
    explicit CsvRecord(QObject *parent = nullptr);
    ~CsvRecord() override;

    // Opens the file for appending: a new or empty file gets the header; an existing one must
    // start with it. Anything but a regular file is refused before it is opened. A last row
    // cut short by an earlier crash (fewer fields than the header) is dropped, so that the
    // next row starts on a line of its own; a whole one that only lacks its line end (an edit
    // from outside) gets it and is kept. Returns the reason when the file cannot be used, in
    // Italian, or an empty text.
    [[nodiscard]] QString open(const QString &path);

    // Appends one row. A file that is no longer at the path (deleted, moved away or replaced)
    // is first opened anew there, as open() does, and one that has become shorter than the
    // rows written (emptied by a rotation that copies it) is made a record again, the header
    // first; either is told through startedAnew. The first write or reopening that fails
    // emits writeFailed once; later rows are still tried, since the disk may have room again
    // or the file may come back, and the first that is written again emits writingAgain.
    void put(const FrameRecord &record) override;

    [[nodiscard]] QString path() const { return path_; }

signals:
    void writeFailed(const QString &reason);
    void writingAgain();
    // The rows go on in another file at the path, or in the same file after it was emptied
    // or shortened from outside (a rotation of the record); the rows before are no longer in
    // it. `reason` says which, in Italian, to follow the file's path in a message (as
    // writeFailed's does). Once each time it happens, before the row that follows it.
    void startedAnew(const QString &reason);

private:
    [[nodiscard]] QString openAtPath();
    [[nodiscard]] QString followPath();
    void closeFile();
    void fail(const QString &reason);

    QString path_;
    int fd_ = -1;
    // Where the last row written ended: a file shorter than this was cut from outside.
    off_t written_ = 0;
    bool failureTold_ = false;
};
