#pragma once

#include "outlets/frame_outlet.h"

#include <QFile>
#include <QObject>

// The CSV record of decoded frames: one row per decode appended to a file that starts with the
// header. Each row goes to the file in one write, so a crash or a kill loses at most the row
// being written and never leaves half a row with more rows after it.
class CsvRecord final : public QObject, public FrameOutlet {
    Q_OBJECT

public:
    explicit CsvRecord(QObject *parent = nullptr);

    // Opens the file for appending: a new or empty file gets the header; an existing one must
    // start with it. A last row cut short by an earlier crash is dropped, so that the next row
    // starts on a line of its own. Returns the reason when the file cannot be used, in
    // Italian, or an empty text.
    [[nodiscard]] QString open(const QString &path);

    // Appends one row. The first write that fails emits writeFailed once; later rows are
    // still tried, since the disk may have room again.
    void put(const FrameRecord &record) override;

    [[nodiscard]] QString path() const { return file_.fileName(); }

signals:
    void writeFailed(const QString &reason);

private:
    QFile file_;
    bool failureTold_ = false;
};
