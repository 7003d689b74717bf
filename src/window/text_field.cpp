#include "window/text_field.h"

#include <QEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>

namespace {

// The application's style, with the line-edit frame drawn once per look and then copied.
class CachedFrameStyle final : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        if (element != PE_PanelLineEdit || !frame || option->rect.isEmpty()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const qreal ratio = painter->device()->devicePixelRatioF();
        const QString key = QStringLiteral("ricevitore-frame-%1x%2-%3-%4-%5-%6")
                                .arg(option->rect.width())
                                .arg(option->rect.height())
                                .arg(static_cast<qulonglong>(option->state))
                                .arg(option->palette.cacheKey())
                                .arg(frame->lineWidth)
                                .arg(ratio);
        QPixmap picture;
        if (!QPixmapCache::find(key, &picture)) {
            picture = QPixmap(option->rect.size() * ratio);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            QStyleOptionFrame atOrigin = *frame;
            atOrigin.rect.moveTo(0, 0);
            QPainter p(&picture);
            QProxyStyle::drawPrimitive(element, &atOrigin, &p, widget);
            p.end();
            QPixmapCache::insert(key, picture);
        }
        painter->drawPixmap(option->rect.topLeft(), picture);
    }
};

} // namespace

TextField::TextField(QWidget *parent) : QLineEdit(parent)
{
    auto *style = new CachedFrameStyle;
    style->setParent(this);
    setStyle(style);
    useOwnFace();
}

void TextField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange &&
        !(font().styleStrategy() & QFont::NoFontMerging))
        useOwnFace();
}

void TextField::useOwnFace()
{
    QFont face = font();
    face.setStyleStrategy(
        QFont::StyleStrategy(face.styleStrategy() | QFont::NoFontMerging | QFont::PreferNoShaping));
    setFont(face);
}

void TextField::paintEvent(QPaintEvent *event)
{
    const QString &all = text();
    // Short texts, and a field being edited, are the line edit's own business.
    if (hasFocus() || all.size() < 64 || echoMode() != Normal) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    // The line edit's margins between its contents rectangle and its text.
    const QRect contents = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                               .marginsRemoved(textMargins())
                               .adjusted(2, 1, -2, -1);
    if (contents.width() <= 0)
        return;

    // Lay out a little more than fills the field, and more if that was not enough.
    const int average = qMax(1, fontMetrics().averageCharWidth());
    qsizetype count = contents.width() * 3 / (2 * average) + 4;
    QTextLayout layout;
    QTextLine line;
    for (;;) {
        QString shown = all.left(count);
        // As the line edit shows them: control characters as spaces.
        for (QChar &c : shown)
            if ((c.unicode() < 0x20 && c != u'\t') || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator)
                c = u' ';
        layout.setText(shown);
        layout.setFont(font());
        QTextOption textOption;
        textOption.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(textOption);
        layout.beginLayout();
        line = layout.createLine();
        layout.endLayout();
        if (!line.isValid() || line.naturalTextWidth() > contents.width() || count >= all.size())
            break;
        count *= 2;
    }
    if (!line.isValid())
        return;
    // Like the line edit with its cursor at the start: a text that fits keeps its alignment,
    // a wider one shows from its first character.
    qreal x = contents.left();
    const qreal width = line.naturalTextWidth();
    if (width <= contents.width()) {
        const Qt::Alignment h = QStyle::visualAlignment(layoutDirection(), alignment());
        if (h & Qt::AlignRight)
            x = contents.right() + 1 - width;
        else if (h & Qt::AlignHCenter)
            x = contents.left() + (contents.width() - width) / 2;
    }
    painter.setClipRect(contents);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::Text));
    line.draw(&painter, QPointF(x, contents.top() + (contents.height() - line.height()) / 2));
}
