#include "window/text_field.h"

#include "window/accessibility.h"

#include <QApplication>
#include <QGlyphRun>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyleOptionFrame>

#include <utility>

namespace {

// The gaps a line edit leaves between its contents rectangle and its line of text.
constexpr int horizontalMargin = 2;
constexpr int verticalMargin = 1;

// The characters as a line edit shows them: control characters and line breaks as spaces
// (a line edit moves a tab on to a tab stop; a received byte 9 is one character, a space).
// DEL, the controls from 128 to 159 and the soft hyphen are left to the layout, which gives
// them no room.
QString shown(QString text)
{
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
            c == QChar::ObjectReplacementCharacter)
            c = u' ';
    return text;
}

// A style sheet styles each widget by its names and properties: a picture drawn for one
// field need not fit another.
bool styleSheetApplies(const QWidget *widget)
{
    if (!qApp->styleSheet().isEmpty())
        return true;
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (!w->styleSheet().isEmpty())
            return true;
    return false;
}

} // namespace

TextField::TextField(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    setForegroundRole(QPalette::Text);
    setAttribute(Qt::WA_OpaquePaintEvent);
#ifndef QT_NO_CURSOR
    setCursor(Qt::IBeamCursor);
#endif
    // As a line edit lays its text out: trailing spaces count, and the layout keeps what it
    // shaped for the paints that follow.
    QTextOption option;
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    option.setTextDirection(layoutDirection());
    layout_.setTextOption(option);
    layout_.setCacheEnabled(true);

    // The field keeps the focus, and its editor follows it: the editor's focus is the field's
    // (so it draws itself focused while the field is, and a click on it focuses the field),
    // and the field hands it its focus events. The focus widget, and with it whatever a screen
    // reader is told of the focus, is then the field, which is in the window's accessible tree
    // under its label's name; the editor, a part of the field, is not.
    editor_ = new QLineEdit(this);
    editor_->setGeometry(0, 0, 0, 0);
    editor_->setMaxLength(maxLength_);
    editor_->setAlignment(alignment_);
    editor_->installEventFilter(this);
    editor_->setFocusProxy(this);
    setAttribute(Qt::WA_InputMethodEnabled, editor_->testAttribute(Qt::WA_InputMethodEnabled));
    connect(editor_, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (!syncing_ && t != text_)
            assign(t);
    });
    // Where the operator moves and selects, told from the field at the editor's next paint.
    connect(editor_, &QLineEdit::cursorPositionChanged, this, [this] {
        caretUnannounced_ = editing_;
        if (editing_)
            updateMicroFocus(Qt::ImCursorRectangle);
    });
    connect(editor_, &QLineEdit::selectionChanged, this,
            [this] { selectionUnannounced_ = editing_; });
    useOwnFace();
}

TextField::~TextField() = default;

// The field's characters are raw bytes, one glyph each: its face neither falls back on other
// fonts nor shapes, so a glyph's place does not depend on its neighbours beyond kerning.
void TextField::useOwnFace()
{
    QFont face = font();
    const auto wanted =
        QFont::StyleStrategy(face.styleStrategy() | QFont::NoFontMerging | QFont::PreferNoShaping);
    if (face.styleStrategy() != wanted) {
        face.setStyleStrategy(wanted);
        setFont(face); // comes back here through the font change
        return;
    }
    const QFontMetrics fm(face);
    metrics_ = {fm.height(), fm.ascent(), qMax(1, fm.averageCharWidth()), fm.maxWidth()};
    layout_.setFont(face);
    latinInk_ = {};
    inkTop_ = inkBottom_ = 0;
    unmeasured_ = text_.size();
    layoutStale_ = true;
}

void TextField::setText(const QString &text)
{
    const QString cut = text.left(maxLength_);
    if (cut == text_)
        return;
    if (editing_) {
        // The cursor it moves is the program's doing, not the operator's: nothing to tell of
        // it but the new text.
        const bool caretWas = caretUnannounced_;
        editor_->setText(cut); // comes back through the editor's textChanged
        caretUnannounced_ = caretWas;
        return;
    }
    assign(cut);
}

void TextField::prepend(const QString &chunk)
{
    if (chunk.isEmpty())
        return;
    if (editing_ || text_.size() + chunk.size() > maxLength_) {
        setText(chunk + text_);
        return;
    }
    text_.prepend(chunk);
    unmeasured_ += chunk.size();
    cursor_ = int(text_.size());
    layoutStale_ = true;
    textUnannounced_ = true;
    emit textChanged(text_);
    changed();
}

// Takes `text` as the whole text, as a line edit's setText does, cursor at the end.
void TextField::assign(const QString &text)
{
    text_ = text;
    inkTop_ = inkBottom_ = 0;
    unmeasured_ = text_.size();
    cursor_ = int(text_.size());
    layoutStale_ = true;
    textUnannounced_ = true;
    emit textChanged(text_);
    changed();
}

// Widens the kept ink of the text by that of the characters it gained at its start since the
// last paint: measuring is a shaping of its own, so each Latin-1 character is measured once
// for the face, and a new one only when painted. The bottom starts at the baseline, as a line
// edit's measure of its text does.
void TextField::measureInk()
{
    if (unmeasured_ == 0)
        return;
    const QStringView gained = QStringView(text_).left(unmeasured_);
    unmeasured_ = 0;
    int top = inkTop_;
    int bottom = inkBottom_;
    for (const QChar c : gained) {
        if (c.unicode() >= latinInk_.size()) {
            // Beyond Latin-1 (text the operator typed or pasted): the whole gain in one measure.
            const QRect ink = fontMetrics().boundingRect(gained.toString());
            if (!ink.isEmpty()) {
                inkTop_ = qMin(inkTop_, ink.top());
                inkBottom_ = qMax(inkBottom_, ink.top() + ink.height());
            }
            return;
        }
        Ink &ink = latinInk_[c.unicode()];
        if (!ink.known) {
            const QRect box = fontMetrics().boundingRect(QString(c));
            // A glyph without ink (a space, a control character) reaches nowhere.
            if (!box.isEmpty())
                ink = {qint16(box.top()), qint16(box.top() + box.height()), true};
            else
                ink = {0, 0, true};
        }
        top = qMin(top, int(ink.top));
        bottom = qMax(bottom, int(ink.bottom));
    }
    inkTop_ = top;
    inkBottom_ = bottom;
}

int TextField::cursorPosition() const
{
    return editing_ ? editor_->cursorPosition() : cursor_;
}

void TextField::setCursorPosition(int position)
{
    if (editing_) {
        editor_->setCursorPosition(position);
        return;
    }
    position = qBound(0, position, int(text_.size()));
    if (position == cursor_)
        return;
    // A cursor at 0 needs only the start of the text laid out; elsewhere, all of it.
    if ((position == 0) != (cursor_ == 0))
        layoutStale_ = true;
    cursor_ = position;
    changed();
}

void TextField::setAlignment(Qt::Alignment alignment)
{
    if (alignment == alignment_)
        return;
    alignment_ = alignment;
    editor_->setAlignment(alignment);
    update();
}

void TextField::setMaxLength(int length)
{
    length = qMax(0, length);
    if (length == maxLength_)
        return;
    maxLength_ = length;
    editor_->setMaxLength(maxLength_);
    if (text_.size() > maxLength_)
        setText(text_.left(maxLength_));
}

bool TextField::isReadOnly() const
{
    return editor_->isReadOnly();
}

void TextField::setOutdated(bool outdated)
{
    if (outdated == outdated_)
        return;
    outdated_ = outdated;
    setAccessibleDescription(outdated ? QStringLiteral("Valore non aggiornato") : QString());
    colourEditor();
    update();
}

// While the field is outdated its editor shows the text in the same faded colour; otherwise
// the editor takes every colour from the field.
void TextField::colourEditor()
{
    QPalette own;
    if (outdated_) {
        const QColor faded = palette().color(QPalette::Disabled, QPalette::Text);
        own.setColor(QPalette::Active, QPalette::Text, faded);
        own.setColor(QPalette::Inactive, QPalette::Text, faded);
    }
    editor_->setPalette(own);
}

QSize TextField::sizeHint() const
{
    return editor_->sizeHint();
}

QSize TextField::minimumSizeHint() const
{
    return editor_->minimumSizeHint();
}

void TextField::changed()
{
    if (!editing_ && isVisible())
        PaintPacer::instance().schedule(this);
}

// Puts the field's text and cursor in the editor, without that coming back as a change.
void TextField::loadEditor()
{
    const QScopedValueRollback<bool> guard(syncing_, true);
    editor_->setText(text_);
    editor_->setCursorPosition(cursor_);
}

void TextField::setTellsChangesUnfocused(bool tells)
{
    if (tells == tellsUnfocused_)
        return;
    tellsUnfocused_ = tells;
    if (!tells && !editing_) {
        announced_.clear();
        announcedKnown_ = false;
    }
}

void TextField::beginEditing()
{
    if (editing_)
        return;
    loadEditor();
    editing_ = true;
    editor_->setGeometry(rect());
    // A field that tells nothing unfocused starts from what a screen reader reads as it meets
    // the focus: the text as it is now.
    if (!tellsUnfocused_ && accessibilityListens()) {
        announced_ = text_;
        announcedKnown_ = true;
        textUnannounced_ = false;
    }
}

void TextField::endEditing()
{
    if (!editing_)
        return;
    announceEditorChanges();
    editing_ = false;
    caretUnannounced_ = selectionUnannounced_ = false;
    if (!tellsUnfocused_) {
        announced_.clear();
        announcedKnown_ = false;
    }
    editor_->setGeometry(0, 0, 0, 0);
    cursor_ = editor_->cursorPosition();
    layoutStale_ = true;
    update();
}

void TextField::focusInEvent(QFocusEvent *event)
{
    beginEditing();
    // The editor edits as a focused line edit does: a Tab onto it selects all, the cursor
    // shows and blinks, its frame is drawn focused.
    QFocusEvent in(QEvent::FocusIn, event->reason());
    QCoreApplication::sendEvent(editor_, &in);
    QWidget::focusInEvent(event);
}

void TextField::focusOutEvent(QFocusEvent *event)
{
    QFocusEvent out(QEvent::FocusOut, event->reason());
    QCoreApplication::sendEvent(editor_, &out);
    // A context menu or another window takes the focus for a while; the edit goes on.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
        endEditing();
    QWidget::focusOutEvent(event);
}

QVariant TextField::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The editor lies over the whole field while it edits: its coordinates are the field's.
    return editing_ ? editor_->inputMethodQuery(query) : QWidget::inputMethodQuery(query);
}

// Replays an event the field received on the editor, with the field's text in it.
bool TextField::forward(QEvent *event)
{
    // What the editor leaves comes back to its parent, the field: it goes on up from here.
    if (forwarding_)
        return QWidget::event(event);
    const QScopedValueRollback<bool> guard(forwarding_, true);
    if (editing_)
        return QCoreApplication::sendEvent(editor_, event);
    // Typed at the field without it having the focus (an inactive window): the editor edits
    // the text all the same, and hands it back.
    loadEditor();
    const bool handled = QCoreApplication::sendEvent(editor_, event);
    setCursorPosition(editor_->cursorPosition());
    return handled;
}

bool TextField::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::ShortcutOverride:
        return forward(event);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::ContextMenu:
        // A click gave the editor the focus before it reached the field: it is the editor's.
        if (editing_ && !forwarding_) {
            const QScopedValueRollback<bool> guard(forwarding_, true);
            return QCoreApplication::sendEvent(editor_, event);
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool TextField::eventFilter(QObject *watched, QEvent *event)
{
    // While edited, the editor paints what changed: that is when it is told.
    if (watched == editor_ && event->type() == QEvent::Paint && editing_)
        announceEditorChanges();
    return QWidget::eventFilter(watched, event);
}

void TextField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
        useOwnFace();
        update();
        break;
    case QEvent::LayoutDirectionChange: {
        QTextOption option = layout_.textOption();
        option.setTextDirection(layoutDirection());
        layout_.setTextOption(option);
        layoutStale_ = true;
        update();
        break;
    }
    case QEvent::PaletteChange:
        if (outdated_)
            colourEditor();
        Q_FALLTHROUGH();
    case QEvent::ParentChange:
        updateOpacity();
        update();
        break;
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
        update();
        break;
    default:
        break;
    }
}

void TextField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateOpacity();
}

void TextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (editing_)
        editor_->setGeometry(rect());
}

// The colour the field stands on, when it is one plain colour: the field then paints every
// one of its pixels itself, and nothing under it needs painting.
QColor TextField::backgroundBehind() const
{
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_TranslucentBackground) ||
            w->testAttribute(Qt::WA_NoSystemBackground))
            return QColor();
        if (w->autoFillBackground() || w->isWindow()) {
            const QBrush brush = w->palette().brush(w->backgroundRole());
            if (brush.style() == Qt::SolidPattern && brush.color().alpha() == 255)
                return brush.color();
            return QColor();
        }
    }
    return QColor();
}

// Makes the field opaque on a plain background, and returns that background.
QColor TextField::updateOpacity()
{
    const QColor behind = backgroundBehind();
    if (behind.isValid() != testAttribute(Qt::WA_OpaquePaintEvent)) {
        setAttribute(Qt::WA_OpaquePaintEvent, behind.isValid());
        update();
    }
    return behind;
}

// What the style draws a line edit's frame from.
QStyleOptionFrame TextField::panelOption() const
{
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.rect = contentsRect();
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    if (isReadOnly())
        panel.state |= QStyle::State_ReadOnly;
    panel.features = QStyleOptionFrame::None;
    return panel;
}

// Where a line edit puts its line of text in its contents rectangle: the font's height, or
// more if the ink of the text reaches further, placed by the vertical alignment.
QRect TextField::lineRect(const QRect &contents) const
{
    const int height = qMax(metrics_.height, inkBottom_ - inkTop_);
    const Qt::Alignment vertical =
        QStyle::visualAlignment(layoutDirection(), alignment_) & Qt::AlignVertical_Mask;
    const int top =
        vertical == Qt::AlignBottom ? contents.y() + contents.height() - height - verticalMargin
        : vertical == Qt::AlignTop  ? contents.y() + verticalMargin
                                    : contents.y() + (contents.height() - height + 1) / 2;
    return QRect(contents.x() + horizontalMargin, top, contents.width() - 2 * horizontalMargin,
                 height);
}

// Lays the text out for a line `width` wide, unless it is laid out for that already. With the
// cursor at 0, a text that does not fit shows from its start, so only as much of it is laid
// out as reaches past the line, by the widest glyph twice over for overhangs and kerning; the
// received-data field holds thousands of characters, of which about a hundred and fifty show.
void TextField::layOut(int width)
{
    if (!layoutStale_ && width == laidOutWidth_)
        return;
    const qsizetype size = text_.size();
    const qreal wanted = width + horizontalMargin + 2 * metrics_.maxWidth;
    qsizetype count = size;
    if (cursor_ == 0)
        count = qMin(size, qsizetype(2 * wanted / metrics_.averageWidth) + 8);
    for (;;) {
        layout_.setText(shown(text_.left(count)));
        layout_.beginLayout();
        const QTextLine line = layout_.createLine();
        layout_.endLayout();
        if (count == size || line.naturalTextWidth() > wanted)
            break;
        count = qMin(size, 2 * count);
    }
    laidOutWidth_ = width;
    layoutStale_ = false;
}

// A line edit's horizontal scroll: a text that fits is placed by the alignment; one that
// does not moves only as far as keeps the cursor inside the line.
void TextField::scrollTo(const QTextLine &line, int width)
{
    const int cix = qRound(line.cursorToX(qMin(cursor_, line.textLength())));
    const int widthUsed = qRound(line.naturalTextWidth()) + 1;
    if (widthUsed <= width) {
        const Qt::Alignment va = QStyle::visualAlignment(layoutDirection(), alignment_);
        switch (va & ~(Qt::AlignAbsolute | Qt::AlignVertical_Mask)) {
        case Qt::AlignRight:
            hscroll_ = widthUsed - width + 1;
            break;
        case Qt::AlignHCenter:
            hscroll_ = (widthUsed - width) / 2;
            break;
        default:
            hscroll_ = 0;
            break;
        }
    } else if (cix - hscroll_ >= width) {
        hscroll_ = cix - width + 1;
    } else if (cix - hscroll_ < 0 && hscroll_ < widthUsed) {
        hscroll_ = cix;
    } else if (widthUsed - hscroll_ < width) {
        hscroll_ = widthUsed - width + 1;
    } else {
        hscroll_ = qMax(0, hscroll_);
    }
}

// Whether the field tells its changes now: someone listens, and the field is edited or tells
// them unfocused too.
bool TextField::tellsChanges() const
{
    return (editing_ || tellsUnfocused_) && accessibilityListens();
}

// Tells the text's change since the last paint, if anyone listens; with nobody listening, the
// text is not kept either: keeping it would cost a copy at the next change.
void TextField::announceText()
{
    textUnannounced_ = false;
    if (!tellsChanges()) {
        announced_.clear();
        announcedKnown_ = false;
        return;
    }
    if (announcedKnown_)
        announceTextChange(this, announced_, text_);
    announced_ = text_;
    announcedKnown_ = true;
}

// What the editor changed since its last paint, told as the field's: its text, where its
// cursor went and what it selected.
void TextField::announceEditorChanges()
{
    if (textUnannounced_)
        announceText();
    const bool caret = std::exchange(caretUnannounced_, false);
    const bool selection = std::exchange(selectionUnannounced_, false);
    if (!accessibilityListens())
        return;
    if (selection) {
        const int start = editor_->selectionStart();
        const int end = start < 0 ? -1 : start + int(editor_->selectedText().size());
        announceSelectionChange(this, start, end);
    }
    if (caret)
        announceCaretMove(this, editor_->cursorPosition());
}

// Where the field's text is laid out and placed: the contents rectangle of a line edit's frame.
QRect TextField::contentsArea() const
{
    const QStyleOptionFrame panel = panelOption();
    return style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
}

// Lays the text out for the line in `contents` and scrolls it as a line edit would; returns
// where the line's start is drawn.
QPoint TextField::placeLine(const QRect &contents)
{
    measureInk();
    const QRect lineArea = lineRect(contents);
    layOut(lineArea.width());
    const QTextLine line = layout_.lineAt(0);
    scrollTo(line, lineArea.width());
    return lineArea.topLeft() - QPoint(hscroll_, qRound(line.ascent()) - metrics_.ascent);
}

QRect TextField::characterRect(int position)
{
    if (position < 0 || position >= text_.size())
        return QRect();
    const QPoint topLeft = placeLine(contentsArea());
    const QTextLine line = layout_.lineAt(0);
    if (position >= line.textLength())
        return QRect();
    const int left = qRound(line.cursorToX(position));
    const int right = qRound(line.cursorToX(position + 1));
    return QRect(topLeft.x() + qMin(left, right), topLeft.y() + qRound(line.y()),
                 qMax(1, qAbs(right - left)), qRound(line.height()));
}

int TextField::characterAt(const QPoint &point)
{
    if (!rect().contains(point))
        return -1;
    const QPoint topLeft = placeLine(contentsArea());
    const QTextLine line = layout_.lineAt(0);
    const int position = line.xToCursor(point.x() - topLeft.x(), QTextLine::CursorOnCharacter);
    return position < line.textLength() ? position : -1;
}

void TextField::paintEvent(QPaintEvent *event)
{
    if (textUnannounced_)
        announceText();
    const QColor behind = updateOpacity();
    QPainter painter(this);
    // Under the editor, only what is under the field: the editor draws its own frame.
    if (editing_) {
        if (behind.isValid())
            painter.fillRect(event->rect(), behind);
        return;
    }
    const QStyleOptionFrame panel = panelOption();
    paintFrame(painter, panel, behind, event->rect());
    paintText(painter, style()->subElementRect(QStyle::SE_LineEditContents, &panel, this),
              event->rect());
}

// The style's frame, the part of it inside `dirty`. On a known plain background and without
// a style sheet it is copied from a picture drawn once per size and look: its antialiased
// outline costs more to draw than the text, and the edges blend into that background only.
void TextField::paintFrame(QPainter &painter, const QStyleOptionFrame &panel, const QColor &behind,
                           const QRect &dirty)
{
    if (!behind.isValid() || styleSheetApplies(this)) {
        if (behind.isValid())
            painter.fillRect(dirty, behind);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
        return;
    }
    if (!panel.rect.contains(dirty))
        painter.fillRect(dirty, behind);
    const qreal ratio = devicePixelRatioF();
    const FrameLook look{
        panel.rect.size(), panel.state, panel.palette.cacheKey(), panel.lineWidth, behind.rgba(),
        style(),           ratio};
    if (frame_.isNull() || !(look == frameLook_)) {
        frame_ = QPixmap(panel.rect.size() * ratio);
        frame_.setDevicePixelRatio(ratio);
        frame_.fill(behind);
        QStyleOptionFrame atOrigin = panel;
        atOrigin.rect.moveTo(0, 0);
        QPainter p(&frame_);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &atOrigin, &p, this);
        frameLook_ = look;
    }
    const QRect part = dirty & panel.rect;
    painter.drawPixmap(QRectF(part), frame_,
                       QRectF(QPointF(part.topLeft() - panel.rect.topLeft()) * ratio,
                              QSizeF(part.size()) * ratio));
}

// The text where a line edit puts it, as the characters that reach into `dirty`.
void TextField::paintText(QPainter &painter, const QRect &contents, const QRect &dirty)
{
    const QPoint topLeft = placeLine(contents);
    const QTextLine line = layout_.lineAt(0);
    const QRect clip = contents & dirty;
    if (clip.isEmpty())
        return;
    // Glyphs overhang their advances, by less than the widest glyph.
    const int from = line.xToCursor(clip.left() - topLeft.x() - metrics_.maxWidth);
    const int to = line.xToCursor(clip.right() + 1 - topLeft.x() + metrics_.maxWidth);
    if (to <= from)
        return;
    painter.setClipRect(contents);
    painter.setPen(outdated_ ? palette().color(QPalette::Disabled, QPalette::Text)
                             : palette().color(QPalette::Text));
    for (const QGlyphRun &run : layout_.glyphRuns(from, to - from))
        painter.drawGlyphRun(topLeft, run);
}
