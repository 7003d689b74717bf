#include "window/lamp.h"

#include "window/accessibility.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

Lamp::Lamp(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void Lamp::setMeaning(Meaning meaning)
{
    if (meaning == meaning_)
        return;
    meaning_ = meaning;
    stateChanged();
}

QString Lamp::stateWords() const
{
    switch (meaning_) {
    case Meaning::Port:
        return fillSolid_ ? QStringLiteral("aperta") : QStringLiteral("chiusa");
    case Meaning::Alarm:
        if (fillSolid_ || backOpaque_)
            return QStringLiteral("in allarme");
        return putOut_ ? QStringLiteral("nessun allarme") : QStringLiteral("spenta");
    case Meaning::None:
        break;
    }
    return QString();
}

void Lamp::setNote(const QString &note)
{
    if (note == note_)
        return;
    note_ = note;
    stateChanged();
}

QString Lamp::description() const
{
    QString words = stateWords();
    if (note_.isEmpty())
        return words;
    if (words.isEmpty())
        return note_;
    return words + QStringLiteral(" \u2014 ") + note_;
}

// The words follow the switches, the meaning and the note: the tooltip at once, assistive
// technologies once the change is complete.
void Lamp::stateChanged()
{
    const QString said = description();
    if (said != toolTip())
        setToolTip(said);
    // Nobody listening, or a lamp not shown yet: whoever meets it later asks for its words.
    if (!accessibilityListens() || !isVisible()) {
        announced_ = said;
        return;
    }
    if (said != announced_ && !announcing_) {
        announcing_ = true;
        QMetaObject::invokeMethod(this, &Lamp::announce, Qt::QueuedConnection);
    }
}

void Lamp::announce()
{
    announcing_ = false;
    const QString said = description();
    if (said == announced_)
        return;
    announced_ = said;
    if (!accessibilityListens())
        return;
    announceDescriptionChange(this);
    if (said.isEmpty())
        return;
    if (!notice_)
        notice_ = new SpokenNotice(this);
    notice_->tell();
}

void Lamp::putOut()
{
    if (!putOut_) {
        putOut_ = true;
        stateChanged();
    }
    setFillSolid(false);
    setBackOpaque(false);
}

void Lamp::setBackColor(const QColor &color)
{
    if (color == backColor_)
        return;
    backColor_ = color;
    update();
}

void Lamp::setFillColor(const QColor &color)
{
    if (color == fillColor_)
        return;
    fillColor_ = color;
    update();
}

void Lamp::setOutlineColor(std::optional<QColor> color)
{
    if (color == outline_)
        return;
    outline_ = color;
    update();
}

void Lamp::setOutlineFollowsWindowText()
{
    setOutlineColor(QColor());
}

void Lamp::setFillSolid(bool solid)
{
    if (solid == fillSolid_)
        return;
    fillSolid_ = solid;
    update();
    stateChanged();
}

void Lamp::setBackOpaque(bool opaque)
{
    if (opaque == backOpaque_)
        return;
    backOpaque_ = opaque;
    update();
    stateChanged();
}

QSize Lamp::sizeHint() const
{
    // As large as a small icon of the style: a lamp reads as an indicator beside its label.
    QStyleOption option;
    option.initFrom(this);
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, &option, this);
    return {side, side};
}

QSize Lamp::minimumSizeHint() const
{
    // No smaller than the style's check box indicator, the least that still shows a colour.
    QStyleOption option;
    option.initFrom(this);
    const int side = qMin(style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this),
                          style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this));
    return QSize(side, side).boundedTo(sizeHint());
}

std::optional<QColor> Lamp::shownColor() const
{
    if (fillSolid_)
        return fillColor_;
    if (backOpaque_)
        return backColor_;
    return std::nullopt;
}

void Lamp::paintEvent(QPaintEvent *)
{
    const std::optional<QColor> inside = shownColor();
    if (!inside && !outline_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle sits in the middle of the lamp's box, as wide as its shorter side.
    const int side = qMin(width(), height());
    QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    if (outline_) {
        const QColor color =
            outline_->isValid() ? *outline_ : palette().color(QPalette::WindowText);
        painter.setPen(QPen(color, 1.0));
        circle.adjust(0.5, 0.5, -0.5, -0.5);
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(inside ? QBrush(*inside) : QBrush(Qt::NoBrush));
    painter.drawEllipse(circle);
}
