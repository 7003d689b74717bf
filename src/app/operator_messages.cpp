/*
 * Wraps the operator's reporters so that a message goes to stderr first, on one line headed by the
 * application's name, and then to the reporter itself.
 */
#include "app/operator_messages.h"

#include <QCoreApplication>

#include <cstdio>

void toStderr(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(QString(message).replace(u'\n', u' ')));
}

namespace {

// An empty `show` still gives a callable reporter, which writes to stderr alone.
Reporter echoed(Reporter show)
{
    return [show = std::move(show)](const QString &message) {
        toStderr(message);
        if (show)
            show(message);
    };
}

} // namespace

OperatorMessages echoedToStderr(OperatorMessages messages)
{
    return {echoed(std::move(messages.failure)), echoed(std::move(messages.notice))};
}
