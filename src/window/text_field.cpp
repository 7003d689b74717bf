#include "window/text_field.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>

namespace {

// Margins a line edit keeps between its contents rectangle and its text.
constexpr int horizontalMargin = 2;
constexpr int verticalMargin = 1;

} // namespace

TextField::TextField(QWidget *parent) : QLineEdit(parent) {}

const QPixmap &TextField::panel()
{
    const qreal ratio = devicePixelRatioF();
    if (panel_.isNull() || panel_.deviceIndependentSize().toSize() != size() ||
        panel_.devicePixelRatio() != ratio || panelPaletteKey_ != palette().cacheKey() ||
        panelEnabled_ != isEnabled()) {
        panel_ = QPixmap(size() * ratio);
        panel_.setDevicePixelRatio(ratio);
        panel_.fill(Qt::transparent);
        QPainter painter(&panel_);
        QStyleOptionFrame option;
        initStyleOption(&option);
        option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
        panelPaletteKey_ = palette().cacheKey();
        panelEnabled_ = isEnabled();
    }
    return panel_;
}

void TextField::paintEvent(QPaintEvent *event)
{
    if (hasFocus() || echoMode() != Normal || !placeholderText().isEmpty()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, panel());

    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    contents = contents.marginsRemoved(textMargins());
    contents.adjust(horizontalMargin, verticalMargin, -horizontalMargin, -verticalMargin);
    if (contents.width() <= 0 || text().isEmpty())
        return;

    // Lay out no more than could fill the field if every character were narrow.
    const QFontMetrics metrics = fontMetrics();
    const int narrowest = qMax(1, metrics.horizontalAdvance(QLatin1Char('.')));
    QTextLayout layout(text().left(contents.width() / narrowest + 2), font());
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return;

    // Like the line edit with its cursor at the start: text that fits keeps its alignment,
    // text that is wider shows from its first character.
    const qreal width = line.naturalTextWidth();
    qreal x = contents.left();
    if (width < contents.width()) {
        const Qt::Alignment h = QStyle::visualAlignment(layoutDirection(), alignment());
        if (h & Qt::AlignRight)
            x = contents.right() + 1 - width;
        else if (h & Qt::AlignHCenter)
            x = contents.left() + (contents.width() - width) / 2;
    }
    const qreal y = contents.top() + (contents.height() - line.height()) / 2;
    painter.setClipRect(contents);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::Text));
    line.draw(&painter, QPointF(x, y));
}
