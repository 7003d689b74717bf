/*
 * Turns changes in the painted controls into QAccessible events, each built on the stack and sent
 * at once. The announce functions do not ask accessibilityListens() themselves, so that check is
 * left to their callers. SpokenNotice instead hides and shows a child widget laid over its owner.
 */
#include "window/accessibility.h"

#include <QAccessible>

namespace {

// Follows the platform's word on whether an assistive technology is there.
class ListeningWatch final : public QAccessible::ActivationObserver {
public:
    // The observer is told only of changes, so the state at the start is read here.
    ListeningWatch() : listening(QAccessible::isActive())
    {
        QAccessible::installActivationObserver(this);
    }
    void accessibilityActiveChanged(bool active) override { listening = active; }

    bool listening;
};

} // namespace

bool accessibilityListens()
{
    static ListeningWatch watch;
    return watch.listening;
}

void announceTextChange(QObject *control, const QString &before, const QString &after)
{
    const qsizetype shorter = qMin(before.size(), after.size());
    qsizetype start = 0;
    while (start < shorter && before[start] == after[start])
        ++start;
    qsizetype end = 0;
    // The bound keeps the common end from overlapping the common start: from "aa" to "aaa", start
    // is 2 and shorter - start is 0, so end stays 0 and one "a" is inserted at 2.
    while (end < shorter - start &&
           before[before.size() - 1 - end] == after[after.size() - 1 - end])
        ++end;
    const QString removed = before.mid(start, before.size() - start - end);
    const QString inserted = after.mid(start, after.size() - start - end);
    const int at = int(start);
    if (removed.isEmpty() && inserted.isEmpty())
        return;
    if (removed.isEmpty()) {
        QAccessibleTextInsertEvent event(control, at, inserted);
        QAccessible::updateAccessibility(&event);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent event(control, at, removed);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(control, at, removed, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void announceDescriptionChange(QObject *control)
{
    QAccessibleEvent event(control, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void announceCaretMove(QObject *control, int position)
{
    QAccessibleTextCursorEvent event(control, position);
    QAccessible::updateAccessibility(&event);
}

void announceSelectionChange(QObject *control, int start, int end)
{
    QAccessibleTextSelectionEvent event(control, start, end);
    QAccessible::updateAccessibility(&event);
}

SpokenNotice::SpokenNotice(QWidget *owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("notice"));
    // Shown, the notice covers its owner, so the mouse must pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void SpokenNotice::tell()
{
    // Hidden first: a screen reader speaks a notification as it starts showing, not while it
    // shows.
    hide();
    // Taken anew at each call, as the owner may have been resized since; the notice needs a parent
    // here.
    setGeometry(parentWidget()->rect());
    show();
}
