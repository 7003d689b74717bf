/*
 * Writes the operator's messages to stderr in two forms, after the program's name or after a
 * journal priority, and builds the sets of callbacks that use them. The echoing set wraps the
 * callbacks it is given, so that a message is on stderr before the callback runs.
 */
#include "notices/operator_messages.h"

#include <QCoreApplication>

#include <cstdio>

void toStderr(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(QString(message).replace(u'\n', u' ')));
}

void toJournal(JournalPriority priority, const QString &message)
{
    // The journal takes a line for a message: the paragraphs of a box's text run on.
    std::fprintf(stderr, "<%d>%s\n", static_cast<int>(priority), qPrintable(message.simplified()));
}

OperatorMessages journalMessages()
{
    return {[](const QString &message) { toJournal(JournalPriority::Error, message); },
            [](const Notice &notice) {
                // An ended notice may carry no text: it only withdraws the earlier one, and leaves
                // nothing to write.
                if (!notice.text.isEmpty())
                    toJournal(notice.ended ? JournalPriority::Info : JournalPriority::Warning,
                              notice.text);
            }};
}

namespace {

Reporter echoed(Reporter show)
{
    return [show = std::move(show)](const QString &message) {
        toStderr(message);
        if (show)
            show(message);
    };
}

NoticeReporter echoed(NoticeReporter show)
{
    return [show = std::move(show)](const Notice &notice) {
        if (!notice.text.isEmpty())
            toStderr(notice.text);
        // Called for an empty text too, since the notice may still have to withdraw the one shown.
        if (show)
            show(notice);
    };
}

} // namespace

OperatorMessages echoedToStderr(OperatorMessages messages)
{
    OperatorMessages echoing(echoed(std::move(messages.failure)),
                             echoed(std::move(messages.notice)));
    // Wrapped only where there is one: a wrapper around an empty function would look set, and
    // calling it would throw.
    if (messages.openFailed)
        echoing.openFailed = [ask = std::move(messages.openFailed)](const QString &message) {
            toStderr(message);
            return ask(message);
        };
    return echoing;
}
