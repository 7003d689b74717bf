#include "window/text_field.h"

#include <QEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QStyleOptionFrame>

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
