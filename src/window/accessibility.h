#pragma once

// What the window's hand-painted controls share in meeting assistive technologies: whether
// anyone listens, and the telling of changes. Their accessible interfaces are in
// accessible_widgets.h.

#include <QString>
#include <QWidget>

// Whether an assistive technology takes the accessibility events: the platform says so when
// one comes or goes, and a test through QAccessible::setActive(). With nobody listening the
// controls neither compare nor send anything. The first call starts following the platform.
[[nodiscard]] bool accessibilityListens();

// Tells whoever listens what changed between the text `before` and the text `after` of
// `control`, as one event: an insertion, a removal or a replacement of the part between what
// the two have in common at their starts and ends. Nothing when the texts are equal.
void announceTextChange(QObject *control, const QString &before, const QString &after);

// Tells whoever listens that the accessible description of `control` changed.
void announceDescriptionChange(QObject *control);

// Tells whoever listens that the text cursor of `control` is now at `position`.
void announceCaretMove(QObject *control, int position);

// Tells whoever listens that the selected text of `control` now runs from `start` to `end`
// (both -1 for none).
void announceSelectionChange(QObject *control, int start, int end);

// A notice that a screen reader reads out as it appears, wherever the focus is: to AT-SPI a
// "notification" that starts showing, which Orca speaks at once, where a change of the name or
// the description of an object that has not the focus is only noted. Its name and description
// are its owner's accessible ones as they are when it is asked. It sits over its owner, draws
// nothing and takes no input; it is a child of its owner in the accessible tree.
class SpokenNotice final : public QWidget {
    Q_OBJECT

public:
    explicit SpokenNotice(QWidget *owner);

    // Appears anew, saying what its owner's name and description say now.
    void tell();
};
