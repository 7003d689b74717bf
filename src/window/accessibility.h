#pragma once

// What the window's hand-painted controls share in meeting assistive technologies: whether
// anyone listens, and the telling of changes. Their accessible interfaces are in
// accessible_widgets.h.

#include <QString>

class QObject;
class QWidget;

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

// Gives `helper` the accessible name and description of `control`, which it stands in for
// (a text field's editor while it has the focus, which is what a screen reader meets).
void lendAccessibleWords(QWidget *control, QWidget *helper);
