#include "window/text_field.h"

#include <QApplication>
#include <QGlyphRun>
#include <QHash>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QRawFont>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QTimer>

#include <array>
#include <cmath>

namespace text_field_detail {

// One character as a text layout of the field's face shows it on its own.
struct Glyph {
    quint32 index = 0;
    qint32 advance64 = 0; // 1/64 pixel, as layouts sum advances
    // The ink above and below the baseline (negative up) of the character as it is
    // stored, not as shown: a line edit places its line by the ink of its whole text.
    qint16 inkTop = 0;
    qint16 inkBottom = 0;
    bool ink = false; // false for blanks: nothing to draw
    bool known = false;
};

// Glyphs and advances of one face, filled in as characters first appear. Every field of the
// same face shares one table.
struct GlyphTable {
    explicit GlyphTable(const QFont &face) : font(face)
    {
        const QFontMetrics metrics(font);
        fmAscent = metrics.ascent();
        height = metrics.height();
        minLeftBearing = metrics.minLeftBearing();
        minRightBearing = metrics.minRightBearing();
        QTextLayout probe(QStringLiteral("0"), font);
        probe.beginLayout();
        const QTextLine line = probe.createLine();
        probe.endLayout();
        ascent = line.ascent();
        const QList<QGlyphRun> runs = probe.glyphRuns();
        if (!runs.isEmpty())
            raw = runs.first().rawFont();
    }

    const Glyph &of(char16_t c)
    {
        if (c < bytes.size()) {
            Glyph &g = bytes[c];
            if (!g.known)
                g = measure(c);
            return g;
        }
        auto it = others.find(c);
        if (it == others.end())
            it = others.insert(c, measure(c));
        return *it;
    }

    // How much a layout moves `b` when it follows `a`, beyond their advances: the face's
    // kerning, pair by pair.
    qint32 kern(char16_t a, char16_t b)
    {
        if (!kerning || invisible(a) || invisible(b))
            return 0;
        const quint32 key = (quint32(a) << 16) | b;
        if (a < 256 && b < 256) {
            // Bytes: the whole row of pairs starting with `a` is measured at once; only the
            // pairs the face kerns are kept.
            if (!rowMeasured[a])
                measureRow(a);
            return kerns.value(key, 0);
        }
        auto it = kerns.constFind(key);
        if (it != kerns.constEnd())
            return *it;
        const qint32 pair = qint32(std::lround(widthOfLayout(QString(shown(a)) + shown(b)) * 64));
        const qint32 k = pair - of(a).advance64 - of(b).advance64;
        kerns.insert(key, k);
        return k;
    }

    // Lays out `a` before every byte, "a b0 a b1 a ..." with no spaces, and reads each pair's
    // kerning off the glyph positions.
    void measureRow(char16_t a)
    {
        rowMeasured[a] = true;
        QString row;
        QList<char16_t> seconds;
        for (char16_t b = 0; b < 256; ++b) {
            if (invisible(b))
                continue;
            row += shown(a);
            row += shown(b);
            seconds.append(b);
        }
        QTextLayout layout(row, font);
        layOutOneLine(layout);
        QList<QPointF> x;
        for (const QGlyphRun &run : layout.glyphRuns())
            x += run.positions();
        const bool oneGlyphEach = x.size() == row.size();
        for (qsizetype i = 0; i < seconds.size(); ++i) {
            const char16_t b = seconds[i];
            qint32 k;
            if (oneGlyphEach) {
                const qint32 step = qint32(std::lround((x[2 * i + 1].x() - x[2 * i].x()) * 64));
                k = step - of(a).advance64;
            } else { // not as expected: pair by pair
                const qint32 pair =
                    qint32(std::lround(widthOfLayout(QString(shown(a)) + shown(b)) * 64));
                k = pair - of(a).advance64 - of(b).advance64;
            }
            if (k != 0)
                kerns.insert((quint32(a) << 16) | b, k);
        }
    }

    static QChar shown(char16_t c) { return blank(c) ? QChar(u' ') : QChar(c); }

    // As a line edit lays its text out: one line, no wrapping, trailing spaces counted.
    static QTextLine layOutOneLine(QTextLayout &layout)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        layout.setTextOption(option);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        return line;
    }

    qreal widthOfLayout(const QString &text) const
    {
        QTextLayout layout(text, font);
        return layOutOneLine(layout).naturalTextWidth();
    }

    // Control characters below 32 and line breaks show as spaces, as in a line edit; DEL, the
    // controls from 128 to 159 and the soft hyphen take no room and show nothing, as in a
    // line of text. Halves of a surrogate pair cannot be measured apart: blanks.
    static bool blank(char16_t c)
    {
        return c < 0x20 || c == 0x2028 || c == 0x2029 || QChar::isSurrogate(c);
    }
    static bool invisible(char16_t c) { return (c >= 0x7f && c < 0xa0) || c == 0xad; }

    Glyph measure(char16_t c) const
    {
        const bool isBlank = blank(c);
        QTextLayout layout(QString(QChar(isBlank ? u' ' : c)), font);
        const QTextLine line = layOutOneLine(layout);
        Glyph g;
        g.known = true;
        const QRect bounds = QFontMetrics(font).boundingRect(QString(QChar(c)));
        if (!bounds.isEmpty()) { // a tab has no box of its own
            g.inkTop = qint16(bounds.top());
            g.inkBottom = qint16(bounds.top() + bounds.height());
        }
        if (invisible(c))
            return g;
        g.advance64 = static_cast<qint32>(std::lround(line.naturalTextWidth() * 64));
        if (!isBlank && c != u' ') {
            const QList<QGlyphRun> runs = layout.glyphRuns();
            if (runs.size() == 1 && runs.first().glyphIndexes().size() == 1 &&
                runs.first().rawFont() == raw) {
                g.index = runs.first().glyphIndexes().first();
                g.ink = true;
            }
        }
        return g;
    }

    QFont font;
    QRawFont raw;
    qreal ascent = 0;
    int fmAscent = 0;
    int height = 0;
    int minLeftBearing = 0;
    int minRightBearing = 0;
    std::array<Glyph, 256> bytes{};
    QHash<char16_t, Glyph> others;
    bool kerning = font.kerning();
    std::array<bool, 256> rowMeasured{};
    QHash<quint32, qint32> kerns;
};

} // namespace text_field_detail

using text_field_detail::GlyphTable;

namespace {

// The gaps a line edit leaves between its contents rectangle and its text.
constexpr int horizontalMargin = 2;
constexpr int verticalMargin = 1;

std::shared_ptr<GlyphTable> glyphTableFor(const QFont &font)
{
    static QHash<QString, std::weak_ptr<GlyphTable>> tables;
    const QString key = font.key();
    if (auto table = tables.value(key).lock())
        return table;
    auto table = std::make_shared<GlyphTable>(font);
    tables.insert(key, table);
    return table;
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

// Texts change at every character read; painting each change would draw thirty frames a
// second. Changed fields wait here for the next frame, all of them painted together.
class FramePacer final : public QObject {
public:
    static FramePacer &instance()
    {
        // Dies with the application, as its timer must; a later application gets a new one.
        static QPointer<FramePacer> pacer;
        if (!pacer) {
            pacer = new FramePacer;
            pacer->setParent(QCoreApplication::instance());
        }
        return *pacer;
    }

    void schedule(TextField *field)
    {
        if (!waiting_.contains(field))
            waiting_.append(field);
        if (!timer_.isActive())
            timer_.start();
    }

private:
    FramePacer()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(TextField::framePeriodMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const QList<QPointer<TextField>> due = std::exchange(waiting_, {});
            for (const QPointer<TextField> &field : due)
                if (field)
                    field->update();
        });
    }

    QTimer timer_;
    QList<QPointer<TextField>> waiting_;
};

TextField::TextField(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    setForegroundRole(QPalette::Text);
    setAttribute(Qt::WA_OpaquePaintEvent);
#ifndef QT_NO_CURSOR
    setCursor(Qt::IBeamCursor);
#endif
    // The editor is the field's focus: the tab chain, a click and setFocus() all reach it. It
    // stays shown, but empty-sized, so that it can take the focus while the field draws.
    editor_ = new QLineEdit(this);
    editor_->setGeometry(0, 0, 0, 0);
    editor_->setMaxLength(maxLength_);
    editor_->setAlignment(alignment_);
    editor_->installEventFilter(this);
    setFocusProxy(editor_);
    connect(editor_, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (syncing_ || t == text_)
            return;
        text_ = t;
        invalidateMetrics();
        emit textChanged(text_);
        changed();
    });
    useOwnFace();
}

TextField::~TextField() = default;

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
    glyphs_ = glyphTableFor(face);
    invalidateMetrics();
}

void TextField::assign(const QString &text)
{
    text_ = text.size() > maxLength_ ? text.left(maxLength_) : text;
    cursor_ = int(text_.size());
    emit textChanged(text_);
    changed();
}

void TextField::setText(const QString &text)
{
    if (text == text_ && text.size() <= maxLength_)
        return;
    if (editing_) {
        editor_->setText(text);
        return;
    }
    invalidateMetrics();
    assign(text);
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
    if (width64_ >= 0)
        width64_ += widthOf(text_, 0, chunk.size());
    if (inkTop_ <= inkBottom_)
        addInk(text_, 0, chunk.size());
    cursor_ = int(text_.size());
    emit textChanged(text_);
    changed();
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
    if (position != cursor_) {
        cursor_ = position;
        changed();
    }
}

void TextField::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    editor_->setAlignment(alignment);
    update();
}

void TextField::setMaxLength(int length)
{
    maxLength_ = qMax(0, length);
    editor_->setMaxLength(maxLength_);
    if (text_.size() > maxLength_)
        setText(text_.left(maxLength_));
}

void TextField::setReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    editor_->setReadOnly(readOnly);
    update();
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
        FramePacer::instance().schedule(this);
}

void TextField::beginEditing()
{
    if (editing_)
        return;
    syncing_ = true;
    editor_->setText(text_);
    editor_->setCursorPosition(cursor_);
    syncing_ = false;
    editing_ = true;
    editor_->setGeometry(rect());
}

void TextField::endEditing()
{
    if (!editing_)
        return;
    cursor_ = editor_->cursorPosition();
    editing_ = false;
    editor_->setGeometry(0, 0, 0, 0);
    update();
}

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
    syncing_ = true;
    editor_->setText(text_);
    editor_->setCursorPosition(cursor_);
    syncing_ = false;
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
    if (watched == editor_) {
        if (event->type() == QEvent::FocusIn) {
            beginEditing();
        } else if (event->type() == QEvent::FocusOut) {
            // A context menu or another window takes the focus for a while; the edit goes on.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                endEditing();
        }
    }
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
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
        updateOpacity();
        update();
        break;
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
    case QEvent::LayoutDirectionChange:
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

// The width of `count` characters from `from`, with the kerning of each with the next,
// also with the one after the range.
qint64 TextField::widthOf(const QString &text, qsizetype from, qsizetype count) const
{
    qint64 width = 0;
    const char16_t *c = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype end = from + count;
    for (qsizetype i = from; i < end; ++i) {
        width += glyphs_->of(c[i]).advance64;
        if (i + 1 < text.size())
            width += glyphs_->kern(c[i], c[i + 1]);
    }
    return width;
}

void TextField::invalidateMetrics()
{
    width64_ = -1;
    inkTop_ = 1;
    inkBottom_ = 0;
}

void TextField::addInk(const QString &text, qsizetype from, qsizetype count)
{
    const char16_t *c = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = from; i < from + count; ++i) {
        const text_field_detail::Glyph &g = glyphs_->of(c[i]);
        inkTop_ = qMin(inkTop_, int(g.inkTop));
        inkBottom_ = qMax(inkBottom_, int(g.inkBottom));
    }
}

int TextField::textHeight()
{
    if (inkTop_ > inkBottom_) {
        inkTop_ = inkBottom_ = 0;
        addInk(text_, 0, text_.size());
    }
    return inkBottom_ - inkTop_;
}

qint64 TextField::textWidth()
{
    if (width64_ < 0)
        width64_ = widthOf(text_, 0, text_.size());
    return width64_;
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

// What the style draws a line edit's frame from, in `rect`.
QStyleOptionFrame TextField::panelOption(const QRect &rect) const
{
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.rect = rect;
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    if (readOnly_)
        panel.state |= QStyle::State_ReadOnly;
    panel.features = QStyleOptionFrame::None;
    return panel;
}

// The style's frame, drawn once per size and look and then copied: its antialiased outline
// costs more to draw than the text.
QPixmap TextField::frame(const QRect &rect) const
{
    const QStyleOptionFrame panel = panelOption(QRect(QPoint(0, 0), rect.size()));

    const QColor behind = backgroundBehind();
    const qreal ratio = devicePixelRatioF();
    const QString key = QStringLiteral("ricevitore-field-%1-%2-%3x%4-%5-%6-%7-%8-%9")
                            .arg(QString::number(quintptr(style()), 16), style()->name())
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(static_cast<qulonglong>(panel.state))
                            .arg(panel.palette.cacheKey())
                            .arg(panel.lineWidth)
                            .arg(behind.isValid() ? behind.rgba() : 0u)
                            .arg(ratio);
    QPixmap picture;
    if (QPixmapCache::find(key, &picture))
        return picture;
    picture = QPixmap(rect.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(behind.isValid() ? behind : QColor(Qt::transparent));
    QPainter p(&picture);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &p, this);
    p.end();
    QPixmapCache::insert(key, picture);
    return picture;
}

void TextField::updateOpacity()
{
    const bool opaque = backgroundBehind().isValid();
    if (opaque != testAttribute(Qt::WA_OpaquePaintEvent)) {
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
        update();
    }
}

void TextField::paintEvent(QPaintEvent *)
{
    updateOpacity();
    const QColor behind = backgroundBehind();
    QPainter painter(this);
    // Under the editor, only what is under the field: the editor draws its own frame.
    if (editing_) {
        if (behind.isValid())
            painter.fillRect(rect(), behind);
        return;
    }
    const QStyleOptionFrame panel = panelOption(contentsRect());
    // A copied frame is the frame drawn in place only on a known plain background (the
    // antialiased edges are blended into it) and without a style sheet.
    if (behind.isValid() && !styleSheetApplies(this)) {
        if (panel.rect != rect())
            painter.fillRect(rect(), behind);
        const FrameLook look{panel.rect.size(),  panel.state,   panel.palette.cacheKey(),
                             panel.lineWidth,    behind.rgba(), style(),
                             devicePixelRatioF()};
        if (!(look == frameLook_) || frame_.isNull()) {
            frame_ = frame(panel.rect);
            frameLook_ = look;
        }
        painter.drawPixmap(panel.rect.topLeft(), frame_);
    } else {
        if (behind.isValid())
            painter.fillRect(rect(), behind);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    }
    if (!glyphs_)
        return;

    // Where a line edit puts its text: the same rectangles, the same scrolling.
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const GlyphTable &g = *glyphs_;
    // As a line edit: the font's height, or more if the ink of the text reaches further.
    const int lineHeight = qMax(g.height, textHeight());
    const Qt::Alignment va = QStyle::visualAlignment(layoutDirection(), alignment_);
    int vscroll;
    switch (va & Qt::AlignVertical_Mask) {
    case Qt::AlignBottom:
        vscroll = r.y() + r.height() - lineHeight - verticalMargin;
        break;
    case Qt::AlignTop:
        vscroll = r.y() + verticalMargin;
        break;
    default:
        vscroll = r.y() + (r.height() - lineHeight + 1) / 2;
        break;
    }
    const QRect lineRect(r.x() + horizontalMargin, vscroll, r.width() - 2 * horizontalMargin,
                         lineHeight);
    const int widthUsed = int(std::lround(textWidth() / 64.0)) + 1;
    const int cix = cursor_ == 0              ? 0
                    : cursor_ >= text_.size() ? int(std::lround(textWidth() / 64.0))
                                              : int(std::lround(widthOf(text_, 0, cursor_) / 64.0));
    if (widthUsed <= lineRect.width()) {
        switch (va & ~(Qt::AlignAbsolute | Qt::AlignVertical_Mask)) {
        case Qt::AlignRight:
            hscroll_ = widthUsed - lineRect.width() + 1;
            break;
        case Qt::AlignHCenter:
            hscroll_ = (widthUsed - lineRect.width()) / 2;
            break;
        default:
            hscroll_ = 0;
            break;
        }
    } else if (cix - hscroll_ >= lineRect.width()) {
        hscroll_ = cix - lineRect.width() + 1;
    } else if (cix - hscroll_ < 0 && hscroll_ < widthUsed) {
        hscroll_ = cix;
    } else if (widthUsed - hscroll_ < lineRect.width()) {
        hscroll_ = widthUsed - lineRect.width() + 1;
    } else {
        hscroll_ = qMax(0, hscroll_);
    }
    const QPoint topLeft = lineRect.topLeft() - QPoint(hscroll_, qRound(g.ascent) - g.fmAscent);
    const qreal baseline = topLeft.y() + g.ascent;

    // Only the glyphs that reach into the contents rectangle, with room for their overhangs.
    const qreal left = r.left() + g.minRightBearing - 1,
                right = r.right() + 1 - g.minLeftBearing + 1;
    QList<quint32> indexes;
    QList<QPointF> positions;
    const char16_t *chars = reinterpret_cast<const char16_t *>(text_.constData());
    qint64 x64 = 0;
    for (qsizetype i = 0; i < text_.size(); ++i) {
        const text_field_detail::Glyph &glyph = glyphs_->of(chars[i]);
        const qreal x = topLeft.x() + x64 / 64.0;
        if (x > right)
            break;
        x64 += glyph.advance64;
        if (i + 1 < text_.size())
            x64 += glyphs_->kern(chars[i], chars[i + 1]);
        if (!glyph.ink || topLeft.x() + x64 / 64.0 < left)
            continue;
        indexes.append(glyph.index);
        positions.append(QPointF(x, baseline));
    }
    if (indexes.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(g.raw);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter.setClipRect(r);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawGlyphRun(QPointF(0, 0), run);
}
