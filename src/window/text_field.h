#pragma once

#include <QPixmap>
#include <QString>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include <memory>

class QLineEdit;

namespace text_field_detail {
struct GlyphTable;
}

// The window's single-line text field. The receive loop rewrites the received-data field and
// the read count at every character and the readings at every decode, so a field that is not
// being edited draws itself: the style's frame from a cached picture, then only the characters
// that can show, each from a table of glyphs and advances built once per font (the characters
// are raw bytes, one glyph each: no shaping, no fallback fonts, control characters blank). A
// change costs time in proportion to what changed, not to the length of the text, and the
// painting that follows waits for the next frame of a shared pace of about twelve a second.
//
// While it has the focus the field is a real line edit: its text goes to an editor that
// covers the field, and comes back when the focus leaves. Whatever the operator types is the
// field's text at once.
class TextField final : public QWidget {
    Q_OBJECT

public:
    explicit TextField(QWidget *parent = nullptr);
    ~TextField() override;

    // The whole text, never cut but for maxLength (as a line edit's).
    const QString &text() const { return text_; }
    // A text equal to the one shown changes nothing: no textChanged, no repaint.
    void setText(const QString &text);
    void clear() { setText(QString()); }
    // Puts `chunk` in front of the text; costs time in proportion to the chunk.
    void prepend(const QString &chunk);

    int cursorPosition() const;
    void setCursorPosition(int position);
    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment);
    int maxLength() const { return maxLength_; }
    void setMaxLength(int length);
    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);
    // Whether the operator is editing the field, through its editor.
    bool isEditing() const { return editing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // How long a change may wait for its frame; a byte shows on the screen within this and
    // the time of one paint.
    static constexpr int framePeriodMs = 80;

signals:
    void textChanged(const QString &text);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class FramePacer;

    void useOwnFace();
    void assign(const QString &text);
    void changed();
    void beginEditing();
    void endEditing();
    // Replays an event the field received on the editor, with the field's text in it.
    bool forward(QEvent *event);
    qint64 widthOf(const QString &text, qsizetype from, qsizetype count) const;
    qint64 textWidth();
    void invalidateMetrics();
    void addInk(const QString &text, qsizetype from, qsizetype count);
    int textHeight();
    QColor backgroundBehind() const;
    void updateOpacity();
    QStyleOptionFrame panelOption(const QRect &rect) const;
    QPixmap frame(const QRect &rect) const;

    // What the frame picture was drawn for; the shared cache is asked again only when it changes.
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

    QString text_;
    FrameLook frameLook_;
    QPixmap frame_;
    QLineEdit *editor_ = nullptr;
    std::shared_ptr<text_field_detail::GlyphTable> glyphs_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    int maxLength_ = 32767;
    int cursor_ = 0;
    int hscroll_ = 0;
    // The width of the text in 1/64 pixels, as a text layout sums its advances; -1 when unknown.
    qint64 width64_ = 0;
    // The ink of the whole text above and below the baseline; inkTop_ > inkBottom_ when unknown.
    int inkTop_ = 0;
    int inkBottom_ = 0;
    bool readOnly_ = false;
    bool editing_ = false;
    bool syncing_ = false;
    bool forwarding_ = false;
};
