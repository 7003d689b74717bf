#pragma once

#include "notices/desktop_notifications.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>

class QWidget;

// One notification as the operator sees it, from its first showing to its end: what it says is
// set, then update() shows it, or puts the new words in place of the old ones; close() takes it
// away. The desktop's notification server shows it where one answers, else (where asked for) a
// box that never blocks the window. The server's id and the box are kept here, and so are the
// rules for a server that has not answered yet:
// - an update meanwhile waits for that answer and then takes the place of what it showed; of
//   several, only the last is shown;
// - a close meanwhile closes what the answer names, once it comes;
// - an object destroyed meanwhile closes it the same way.
class Notification final : public QObject {
    Q_OBJECT

public:
    // `desktop` may be null: a box only, where there is one.
    explicit Notification(DesktopNotifications *desktop, QObject *parent = nullptr);
    // What it shows goes with it: nobody would take it away afterwards.
    ~Notification() override;
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    // What the next update() shows.
    void setSummary(const QString &summary) { content_.summary = summary; }
    void setBody(const QString &body) { content_.body = body; }
    // Pairs of key and label, as the server takes them; activated() names the key chosen.
    void setActions(const QStringList &actions) { content_.actions = actions; }
    void setHint(const QString &name, const QVariant &value) { content_.hints.insert(name, value); }
    // Milliseconds; -1 leaves it to the server, 0 keeps it until the operator closes it.
    void setExpireTimeout(int milliseconds) { content_.expireTimeout = milliseconds; }
    // On, the next updates only take the place of what is shown: the server took the one
    // before and named it, or a box shows it. With nothing to replace they show nothing: a
    // word that something ended means nothing without what it ends.
    void setReplaceOnly(bool on) { replaceOnly_ = on; }

    // Where no server shows it, a box with the summary as its title and the body as its text,
    // a window of its own over `parent` (null: a window of no other). Without this call, no box.
    void enableBox(QWidget *parent);
    void setBoxIcon(QMessageBox::Icon icon) { boxIcon_ = icon; }
    // How long the box stays from the next update on, in milliseconds; 0 until it is closed.
    void setBoxTimeout(int milliseconds) { boxTimeout_ = milliseconds; }

    // Shows what was set, in place of what was shown before.
    void update();
    // Takes it away, wherever it is shown; an update() afterwards shows it anew.
    void close();

    // The server's id of what it shows, 0 where none named one.
    [[nodiscard]] uint id() const { return id_; }
    // A showing asked of the server has not been answered yet.
    [[nodiscard]] bool isWaiting() const { return bool(call_); }
    [[nodiscard]] QMessageBox *box() const { return box_.data(); }

signals:
    // The server took the latest update (nothing waits any more).
    void shown();
    // A box came up or took new words: shown, at its size, not yet drawn anywhere.
    void boxShown(QMessageBox *box);
    // The box went, not through close(): the operator closed it, or its time was over.
    void boxClosed();
    // The operator chose `action` (a key of the actions) on it.
    void activated(const QString &action);
    // The server took it away of its own (its time was over, the operator dismissed it): an
    // update() afterwards shows it anew.
    void gone();

private:
    // One Notify on its way; it outlives this object where the answer comes after it went.
    struct Call {
        uint replaces = 0;
        bool closeOnAnswer = false;
        bool replacedClosed = false; // what it was to replace is closed already
    };
    // Closes what is on its way now, once it is answered; what it replaces at once.
    void closeWhenAnswered();
    static void closeAnswered(DesktopNotifications *desktop, const Call &call,
                              std::optional<uint> id);
    void send();
    void answered(std::optional<uint> id);
    void showBox();
    void closeBox();
    void startBoxTimer();

    QPointer<DesktopNotifications> desktop_;
    DesktopNotifications::Request content_;
    bool replaceOnly_ = false;

    uint id_ = 0;
    // The server named the notification that shows what the last update said.
    bool known_ = false;
    std::shared_ptr<Call> call_;
    // An update() came while the server had not answered.
    bool queued_ = false;

    bool boxEnabled_ = false;
    QPointer<QWidget> boxParent_;
    QMessageBox::Icon boxIcon_ = QMessageBox::Warning;
    int boxTimeout_ = 0;
    QPointer<QMessageBox> box_;
    QTimer boxTimer_;
};
