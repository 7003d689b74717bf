#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "outlets/file_identity.h"
#include "outlets/mqtt_settings.h"

#include <map>
#include <vector>

// The frames that wait for the broker's acknowledgement, in the order they were decoded, in an
// SQLite file of the station's own (WAL journal): an outage that outlasts the program loses
// nothing, and a week's backlog costs disk, not memory. Memory holds only what the file refused.
// The file is keyed by the station alone, whatever the broker's address is called, and locked
// for one receiver.
//
// Storage troubles never stop anything: a full disk, a removed or unreadable file or a corrupt
// database leaves the newest frames in memory (up to memoryCapacity), each trouble told once
// through takeNotices(); a removed file is made anew with what memory holds.
class MqttOutbox {
public:
    static constexpr int defaultCapacity = defaultOutboxFrames;
    // Frames held in memory while the file cannot take them.
    static constexpr int memoryCapacity = 10000;

    struct Frame {
        qint64 id = 0;
        QByteArray topic;
        QByteArray payload;
    };

    MqttOutbox();
    ~MqttOutbox();
    MqttOutbox(const MqttOutbox &) = delete;
    MqttOutbox &operator=(const MqttOutbox &) = delete;

    // Takes the station's lock in `folder` (made if missing) and opens what an earlier run
    // left, keeping at most `capacity` frames (the newest). Returns the refusal, in Italian,
    // when another receiver holds the station; any other trouble leaves the outbox working in
    // memory and is told through takeNotices().
    [[nodiscard]] QString open(const QString &folder, const QString &station,
                               int capacity = defaultCapacity);

    // Appends a frame and returns its id; beyond the capacity the oldest frames go, and how
    // many went is returned in `dropped`.
    qint64 add(const QByteArray &topic, const QByteArray &payload, int &dropped);
    // Forgets the acknowledged frames.
    void remove(const std::vector<qint64> &ids);

    // At most `count` frames with ids above `after`, oldest first, read from the file as they
    // are asked for.
    [[nodiscard]] std::vector<Frame> framesAfter(qint64 after, int count);
    [[nodiscard]] bool isEmpty() const { return size() == 0; }
    [[nodiscard]] int size() const { return stored_ + int(memory_.size()); }
    // The frames only in memory, not in the file.
    [[nodiscard]] int inMemory() const { return int(memory_.size()); }
    [[nodiscard]] int capacity() const { return capacity_; }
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
    // Counts the file's rows and writes into it what memory holds.
    void loadRows();
    // The oldest frames go, file first, until the capacity holds; how many in `dropped`.
    void dropBeyondCapacity(int &dropped);
    // Deletes the `count` oldest rows of the file; false when the file refused.
    bool dropOldestStored(int count);
    void closeDatabase();
    // Holds the station's lock, taking it anew when its file went; false with lockError_.
    bool holdLock();
    // The file is still the one opened (not removed nor replaced); if not, or if it could not be
    // opened before, it is made anew with what memory holds.
    void ensureFile();
    // ensureFile() where the file was open: one removed under it is made anew, and one that
    // could not be opened is not tried again at every read.
    void keepFile();
    // Before the connection to a file removed or replaced under it closes: its rows go into a
    // copy at the path, or where something else stands there, the newest into memory.
    void keepRowsOfLostFile();
    // Writes every frame that is only in memory; false when the file refused.
    bool storePending();
    // Runs `statement`, with `values` bound, in one transaction; false (told) when refused.
    bool execute(const QString &statement, const std::vector<QVariantList> &rows,
                 int *changed = nullptr);
    void failed(const QString &what, const QString &reason);

    QString folder_, station_, path_, lockPath_, connection_;
    int capacity_ = defaultCapacity;
    int lockFd_ = -1;
    int lockError_ = 0;
    FileIdentity lock_;
    bool databaseOpen_ = false;
    FileIdentity file_;
    bool troubleTold_ = false;
    // Frames the file did not take, by id.
    std::map<qint64, Frame> memory_;
    int stored_ = 0; // rows in the file
    qint64 nextId_;
    QStringList notices_;
};
