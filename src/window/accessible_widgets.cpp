#include "window/accessible_widgets.h"

#include "window/accessibility.h"
#include "window/lamp.h"
#include "window/text_field.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>

namespace {

// To assistive technologies the window is a window, as a main window is; a plain widget on its
// own would be a "filler" that a screen reader does not announce as the window it is in.
// (Known by its class name: the window's header would make this file and the window's each
// include the other.)
const QLatin1String windowClass("Form1");

// The field as editable text. Its text is the field's own; while the operator edits it, the
// selection and the places of the characters are its editor's, which draws them then.
class AccessibleTextField final : public QAccessibleWidget,
                                  public QAccessibleTextInterface,
                                  public QAccessibleEditableTextInterface {
public:
    explicit AccessibleTextField(TextField *field)
        : QAccessibleWidget(field, QAccessible::EditableText)
    {
    }

    TextField *field() const { return static_cast<TextField *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The editor is a part of the field, not a control of its own beside it.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return field()->text();
        return QAccessibleWidget::text(t);
    }

    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t == QAccessible::Value && !field()->isReadOnly())
            field()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !field()->isReadOnly();
        s.readOnly = field()->isReadOnly();
        s.selectableText = true;
        return s;
    }

    // Selection: only an edited field has one.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (QAccessibleTextInterface *edit = editorText())
            edit->selection(selectionIndex, startOffset, endOffset);
    }
    int selectionCount() const override
    {
        QAccessibleTextInterface *edit = editorText();
        return edit ? edit->selectionCount() : 0;
    }
    void addSelection(int startOffset, int endOffset) override
    {
        if (QAccessibleTextInterface *edit = editorText())
            edit->addSelection(startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (QAccessibleTextInterface *edit = editorText())
            edit->removeSelection(selectionIndex);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (QAccessibleTextInterface *edit = editorText())
            edit->setSelection(selectionIndex, startOffset, endOffset);
    }

    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }

    QString text(int startOffset, int endOffset) const override
    {
        const QString &all = field()->text();
        startOffset = qBound(0, startOffset, int(all.size()));
        endOffset = qBound(startOffset, endOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(field()->text().size()); }

    QRect characterRect(int offset) const override
    {
        if (QAccessibleTextInterface *edit = editorText())
            return edit->characterRect(offset);
        const QRect r = field()->characterRect(offset);
        return r.isEmpty() ? QRect() : QRect(field()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        if (QAccessibleTextInterface *edit = editorText())
            return edit->offsetAtPoint(point);
        return field()->characterAt(field()->mapFromGlobal(point));
    }

    // A line edit's way: the cursor to the end, then back to the start, shows the whole of it.
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        field()->setCursorPosition(endIndex);
        field()->setCursorPosition(startIndex);
    }

    // One run of one look.
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

    void deleteText(int startOffset, int endOffset) override
    {
        replaceText(startOffset, endOffset, QString());
    }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        if (field()->isReadOnly())
            return;
        QString all = field()->text();
        startOffset = qBound(0, startOffset, int(all.size()));
        endOffset = qBound(startOffset, endOffset, int(all.size()));
        field()->setText(all.replace(startOffset, endOffset - startOffset, text));
    }

private:
    // The editor's text, while it shows the field.
    QAccessibleTextInterface *editorText() const
    {
        if (!field()->isEditing())
            return nullptr;
        QAccessibleInterface *editor = QAccessible::queryAccessibleInterface(field()->editor());
        return editor ? editor->textInterface() : nullptr;
    }
};

// A lamp as a picture: its name says what it stands for, its description its state.
class AccessibleLamp final : public QAccessibleWidget {
public:
    explicit AccessibleLamp(Lamp *lamp) : QAccessibleWidget(lamp, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *lamp = static_cast<const Lamp *>(widget());
        if (t == QAccessible::Description && lamp->accessibleDescription().isEmpty())
            return lamp->description();
        return QAccessibleWidget::text(t);
    }
};

// A spoken notice is a notification, which a screen reader reads out as it shows, in the
// words of the control it is about.
class AccessibleNotice final : public QAccessibleWidget {
public:
    explicit AccessibleNotice(SpokenNotice *notice)
        : QAccessibleWidget(notice, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Description)
            if (QAccessibleInterface *owner =
                    QAccessible::queryAccessibleInterface(widget()->parentWidget()))
                return owner->text(t);
        return QAccessibleWidget::text(t);
    }
};

// Qt asks with the name of each class of the object in turn, its own first: a name that is
// none of these leaves the object to the interfaces Qt has of its own.
QAccessibleInterface *accessibleWidget(const QString &className, QObject *object)
{
    if (className == QLatin1String("TextField")) {
        if (auto *field = qobject_cast<TextField *>(object))
            return new AccessibleTextField(field);
    } else if (className == QLatin1String("Lamp")) {
        if (auto *lamp = qobject_cast<Lamp *>(object))
            return new AccessibleLamp(lamp);
    } else if (className == QLatin1String("SpokenNotice")) {
        if (auto *notice = qobject_cast<SpokenNotice *>(object))
            return new AccessibleNotice(notice);
    } else if (className == windowClass) {
        if (auto *window = qobject_cast<QWidget *>(object))
            return new QAccessibleWidget(window, QAccessible::Window);
    }
    return nullptr;
}

} // namespace

void installAccessibleWidgets()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(accessibleWidget);
}
