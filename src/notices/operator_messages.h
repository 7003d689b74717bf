#pragma once

#include <QString>

#include <functional>
#include <type_traits>
#include <utility>

// Shows one message to the operator.
using Reporter = std::function<void(const QString &message)>;

// A trouble that leaves reception going, under the name of its cause ("broker", "line",
// "record", ...): a notice of a cause takes the place of the one of the same cause still shown,
// and an ended one withdraws it, or puts its own short text in its place where it has one.
// Every member but the cause has a default, so that a notice names only what it says.
struct Notice {
    QString cause;
    QString text{};
    bool ended = false;
    // What it is about, in a few words ("Broker MQTT non raggiungibile"): the notification's
    // summary, after which the station is named.
    QString title{};
    // As pressing as an alarm: a station that no longer hears its transmitter.
    bool urgent = false;
};
using NoticeReporter = std::function<void(const Notice &notice)>;

// Where the program's messages to the operator go: `failure` for what ends the program or
// refuses its start (a failed port, a record that cannot be used), `notice` for a trouble that
// leaves reception going (a broker away, a record that can no longer be written). Tests catch
// them; the program shows them in boxes.
struct OperatorMessages {
    OperatorMessages() = default;
    OperatorMessages(Reporter failure, NoticeReporter notice)
        : failure(std::move(failure)), notice(std::move(notice))
    {
    }
    // Failures only, from any callable: what most tests want.
    template <typename F,
              typename = std::enable_if_t<std::is_invocable_v<F &, const QString &> &&
                                          !std::is_same_v<std::decay_t<F>, OperatorMessages>>>
    OperatorMessages(F &&failure) // NOLINT(google-explicit-constructor): a lambda reads best
        : failure(std::forward<F>(failure))
    {
    }

    Reporter failure;
    NoticeReporter notice;
    // A port that cannot be opened, told with the way to the settings: true when the operator
    // mended them (the program goes on, stopped), false to end as after any failure. Without
    // it such a port is a failure like the others.
    std::function<bool(const QString &message)> openFailed;
};

// Writes one message to stderr, on one line, after the program's name.
void toStderr(const QString &message);

// How much a message of a service matters, as the system's journal reads it from the "<N>" in
// front of a line of stderr (syslog's levels).
enum class JournalPriority { Error = 3, Warning = 4, Info = 6 };

// Writes one message to stderr, on one line, after its priority: where stderr is the
// journal's, which names the program already.
void toJournal(JournalPriority priority, const QString &message);

// A service's messages, with no box and no desktop to show them on: each on stderr for the
// journal, a failure as an error, a notice as a warning, the end of one (a line back, a
// broker reachable again) as news.
[[nodiscard]] OperatorMessages journalMessages();

// The same messages, each written to stderr too, once, before it is shown.
[[nodiscard]] OperatorMessages echoedToStderr(OperatorMessages messages);
