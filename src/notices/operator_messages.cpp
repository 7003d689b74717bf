#include "notices/operator_messages.h"

#include <QCoreApplication>

#include <cstdio>

void toStderr(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(QString(message).replace(u'\n', u' ')));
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
        if (show)
            show(notice);
    };
}

} // namespace

OperatorMessages echoedToStderr(OperatorMessages messages)
{
    OperatorMessages echoing(echoed(std::move(messages.failure)),
                             echoed(std::move(messages.notice)));
    if (messages.openFailed)
        echoing.openFailed = [ask = std::move(messages.openFailed)](const QString &message) {
            toStderr(message);
            return ask(message);
        };
    return echoing;
}
