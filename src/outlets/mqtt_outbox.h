#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "outlets/file_identity.h"

#include <map>
#include <vector>

// The frames that wait for the broker's acknowledgement, in the order they were decoded: kept in
// memory and, as long as the disk allows, in an SQLite file of the station's own (WAL journal),
// so that an outage that outlasts the program loses nothing. The file is keyed by the station
// alone, whatever the broker's address is called, and locked for one receiver.
//
// Storage troubles never stop anything: a full disk, a removed or unreadable file or a corrupt
// database leaves the frames in memory (up to the same limit), each trouble told once through
// takeNotices(); a removed file is made anew with what memory holds.
class MqttOutbox {
public:
    static constexpr int capacity = 10000;

    struct Entry {
        QByteArray topic;
        QByteArray payload;
        bool stored = false; // also in the file
    };

    MqttOutbox();
    ~MqttOutbox();
    MqttOutbox(const MqttOutbox &) = delete;
    MqttOutbox &operator=(const MqttOutbox &) = delete;

    // Takes the station's lock in `folder` (made if missing) and loads what an earlier run left.
    // Returns the refusal, in Italian, when another receiver holds the station; any other trouble
    // leaves the outbox working in memory and is told through takeNotices().
    [[nodiscard]] QString open(const QString &folder, const QString &station);

    // Appends a frame and returns its id; beyond the capacity the oldest frames go (their ids in
    // `dropped`).
    qint64 add(const QByteArray &topic, const QByteArray &payload, std::vector<qint64> &dropped);
    // Forgets the acknowledged frames.
    void remove(const std::vector<qint64> &ids);

    // Oldest first.
    [[nodiscard]] const std::map<qint64, Entry> &entries() const { return entries_; }
    [[nodiscard]] bool isEmpty() const { return entries_.empty(); }
    [[nodiscard]] int size() const { return int(entries_.size()); }
    [[nodiscard]] QString filePath() const { return path_; }

    // The troubles met since the last call, in Italian, each once.
    [[nodiscard]] QStringList takeNotices();

    // The file's name for a station: its id (stationId), and within every file system's name
    // limit however long the station's name is.
    [[nodiscard]] static QString fileNameFor(const QString &station);

private:
    // A file an earlier version left under its own name for the station is renamed to ours,
    // so that the frames waiting in it are sent.
    void adoptFormerFile();
    bool openDatabase();
    // Reads the file's rows: memory takes the ones it lacks, and knows which of its own the file
    // holds.
    void loadRows();
    // The oldest frames go, memory and file, until the capacity holds; their ids in `dropped`.
    void dropBeyondCapacity(std::vector<qint64> &dropped);
    void closeDatabase();
    // Holds the station's lock, taking it anew when its file went; false with lockError_.
    bool holdLock();
    // The file is still the one opened (not removed nor replaced); if not, or if it could not be
    // opened before, it is made anew with what memory holds.
    void ensureFile();
    // Writes every frame that is only in memory; false when the file refused.
    bool storePending();
    void failed(const QString &what, const QString &reason);

    QString folder_, station_, path_, lockPath_, connection_;
    int lockFd_ = -1;
    int lockError_ = 0;
    FileIdentity lock_;
    bool databaseOpen_ = false;
    FileIdentity file_;
    bool troubleTold_ = false;
    std::map<qint64, Entry> entries_;
    qint64 nextId_;
    int unstored_ = 0; // entries not in the file
    QStringList notices_;
};
