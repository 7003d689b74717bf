#pragma once

#include "window/paint_pacer.h"

#include <QPixmap>
#include <QString>
#include <QStyle>
#include <QTextLayout>
#include <QWidget>

#include <array>

class QLineEdit;
class QStyleOptionFrame;

// The window's single-line text field, in the looks of a line edit. The receive loop rewrites
// the received-data field and the read count at every character and the readings at every
// decode, so a field that is not being edited draws itself: the style's frame from a picture
// kept while its look lasts, then the text through a text layout of no more of it than can show.
// The painting that follows a change waits for the next frame of the shared paint pace.
//
// While it has the focus the field is a real line edit: its text goes to an editor that
// covers the field, and comes back when the focus leaves. Whatever the operator types is the
// field's text at once. The focus itself stays the field's, so that assistive technologies
// meet the field they know, under its label's name; the editor takes the field's focus events
// and keys, and counts as focused while the field is.
class TextField final : public QWidget {
    Q_OBJECT

public:
    explicit TextField(QWidget *parent = nullptr);
    ~TextField() override;

    // The whole text, never cut but for maxLength (as a line edit's). Control characters are
    // kept as they came, and shown as spaces.
    const QString &text() const { return text_; }
    // A text equal to the one shown changes nothing: no textChanged, no repaint. Otherwise
    // the cursor goes to the end, as in a line edit.
    void setText(const QString &text);
    void clear() { setText(QString()); }
    // Puts `chunk` in front of the text, as setText(chunk + text()) does.
    void prepend(const QString &chunk);

    int cursorPosition() const;
    void setCursorPosition(int position);
    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment);
    int maxLength() const { return maxLength_; }
    void setMaxLength(int length);
    // The field has no read-only mode of its own: this is its editor's.
    bool isReadOnly() const;
    // Whether the operator is editing the field, through its editor.
    bool isEditing() const { return editing_; }
    // A field whose value has stopped following its source (the line went silent) says so:
    // its text shows in the palette's disabled text colour and its accessible description is
    // "Valore non aggiornato". It stays enabled and editable.
    bool isOutdated() const { return outdated_; }
    void setOutdated(bool outdated);
    // Whether assistive technologies hear of the text's changes while the field is not being
    // edited; by default they do. A field rewritten at every read (the received data, the
    // read count) tells only while focused: nobody reads it otherwise, and a screen reader
    // would spend itself on every character. Asked, it always answers with its text.
    bool tellsChangesUnfocused() const { return tellsUnfocused_; }
    void setTellsChangesUnfocused(bool tells);
    // The line edit that edits the field while it has the focus, for its accessible interface.
    QLineEdit *editor() const { return editor_; }

    // Where the character at `position` shows, in the field's coordinates, laid out as the
    // next paint will lay it out; an empty rectangle for one beyond what the field shows.
    // For assistive technologies, which place a magnifier or a pointer by it.
    QRect characterRect(int position);
    // The position of the character under `point`, in the field's coordinates, or -1.
    int characterAt(const QPoint &point);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // How long a change may wait for its frame; a byte shows on the screen within this and
    // the time of one paint.
    static constexpr int framePeriodMs = PaintPacer::periodMs;

signals:
    void textChanged(const QString &text);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void useOwnFace();
    void assign(const QString &text);
    void measureInk();
    void changed();
    void loadEditor();
    void colourEditor();
    void beginEditing();
    void endEditing();
    bool forward(QEvent *event);
    QRect lineRect(const QRect &contents) const;
    void layOut(int width);
    void scrollTo(const QTextLine &line, int width);
    QPoint placeLine(const QRect &contents);
    QRect contentsArea() const;
    void announceText();
    void announceEditorChanges();
    bool tellsChanges() const;
    QColor backgroundBehind() const;
    QColor updateOpacity();
    QStyleOptionFrame panelOption() const;
    void paintFrame(QPainter &painter, const QStyleOptionFrame &panel, const QColor &behind,
                    const QRect &dirty);
    void paintText(QPainter &painter, const QRect &contents, const QRect &dirty);

    // What the frame picture was drawn for; it is drawn again when any of it changes.
    struct FrameLook {
        QSize size;
        QStyle::State state;
        qint64 palette = 0;
        int lineWidth = 0;
        QRgb behind = 0;
        const QStyle *style = nullptr;
        qreal ratio = 0;
        bool operator==(const FrameLook &) const = default;
    };

    // What the field's font gives, read when the font changes.
    struct Metrics {
        int height = 0;
        int ascent = 0;
        int averageWidth = 1;
        int maxWidth = 0;
    };

    QString text_;
    QLineEdit *editor_ = nullptr;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    int maxLength_ = 32767;
    int cursor_ = 0;
    // The line edit's horizontal scroll: the text's left edge is this far left of its line.
    int hscroll_ = 0;
    Metrics metrics_;
    // The ink of the text above and below the baseline (negative up), as a line edit places
    // its line by it, but for its first `unmeasured_` characters: those it gained since the
    // last paint, measured at the next one.
    int inkTop_ = 0;
    int inkBottom_ = 0;
    qsizetype unmeasured_ = 0;
    // The ink above and below the baseline of each Latin-1 character in the field's face,
    // measured the first time it comes: the received bytes are all of them, and a string's
    // ink reaches exactly as far up and down as its characters' own, the face placing each
    // glyph on the baseline without shaping. Empty when the face changes.
    struct Ink {
        qint16 top = 0;
        qint16 bottom = 0;
        bool known = false;
    };
    std::array<Ink, 256> latinInk_{};
    // The shown characters from the start of the text: all of them, or, with the cursor at 0,
    // a start a little wider than the field.
    QTextLayout layout_;
    // The line width the layout was made for, and whether the text, the cursor's being at 0
    // or the font changed since.
    int laidOutWidth_ = 0;
    bool layoutStale_ = true;
    FrameLook frameLook_;
    QPixmap frame_;
    bool editing_ = false;
    bool outdated_ = false;
    // The text as assistive technologies last heard it, and whether it changed since: a
    // change is told when it is painted, once a frame however many it gathers. A text not
    // followed (nobody listened) is no base to tell a change from.
    QString announced_;
    bool announcedKnown_ = true;
    bool textUnannounced_ = false;
    // The editor's cursor and selection moved since its last paint: told from the field.
    bool caretUnannounced_ = false;
    bool selectionUnannounced_ = false;
    bool tellsUnfocused_ = true;
    bool syncing_ = false;
    bool forwarding_ = false;
};
