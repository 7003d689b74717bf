/*
 * Paints eight rows of red bars from the stored bands, time range and plot span. The setters each
 * return early when given what is already stored; otherwise they store it and, where the picture
 * depends on it, call update(), and paintEvent() works out the pixels afresh from those members.
 * rowRect() gives the row geometry to both painting and tooltips, so the two agree. The names
 * reach only the tooltips and the accessible description, which describe() rebuilds when names or
 * bands change.
 */
#include "trend/alarm_strip.h"

#include "acquisition/channel_labels.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int rows = 8;
// The alarm lamps' own red.
const QColor bandColour(255, 0, 0);

} // namespace

AlarmStrip::AlarmStrip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("alarmStrip"));
    setAccessibleName(QStringLiteral("Allarmi nel tempo"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Eight rows under the chart: their numbers in a smaller face than the window's.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    setFont(small);
    // The names must be filled in before describe() reads them.
    for (int lamp = 0; lamp < rows; ++lamp)
        names_[size_t(lamp)] = defaultAlarmName(lamp + 1);
    describe();
}

int AlarmStrip::rowHeight() const
{
    return std::max(8, fontMetrics().height());
}

QSize AlarmStrip::sizeHint() const
{
    // Row 0 starts at y 1 and each row takes rowHeight() pixels, its separator included: at 12
    // pixels a row the last separator lies at y 96, inside a height of 98.
    return {400, rows * rowHeight() + 2};
}

QSize AlarmStrip::minimumSizeHint() const
{
    return {100, rows * rowHeight() + 2};
}

QRect AlarmStrip::rowRect(int lamp) const
{
    // One pixel short of rowHeight(), which leaves room for the separator: at 12 pixels a row, row
    // 0 covers y 1 to 11, its line is at 12 and row 1 starts at 13.
    return {plotLeft_, 1 + lamp * rowHeight(), plotWidth_, rowHeight() - 1};
}

void AlarmStrip::setBands(const std::array<QList<AlarmBand>, 8> &bands)
{
    if (bands == bands_)
        return;
    bands_ = bands;
    describe();
    update();
}

void AlarmStrip::setRange(qint64 from, qint64 to)
{
    if (from == from_ && to == to_)
        return;
    from_ = from;
    // Keeps the range at least 1 ms long, as paintEvent() divides by it.
    to_ = std::max(from + 1, to);
    update();
}

void AlarmStrip::setPlotSpan(int left, int width)
{
    if (left == plotLeft_ && width == plotWidth_)
        return;
    plotLeft_ = left;
    plotWidth_ = std::max(1, width);
    update();
}

void AlarmStrip::setNames(const std::array<QString, 8> &names)
{
    if (names == names_)
        return;
    names_ = names;
    // No update() here: the rows show numbers, not names.
    describe();
}

bool AlarmStrip::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        // Only y is compared, so the name also shows over the number left of the plot; the extra
        // pixel takes in the separator.
        for (int lamp = 0; lamp < rows; ++lamp)
            if (const QRect row = rowRect(lamp);
                help->pos().y() >= row.top() && help->pos().y() <= row.bottom() + 1) {
                QToolTip::showText(help->globalPos(), names_[size_t(lamp)], this);
                return true;
            }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void AlarmStrip::changeEvent(QEvent *event)
{
    // Row height follows the font, so the layout has to ask for the size hints again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

// Words for a screen reader: how many intervals each lamp has in view.
void AlarmStrip::describe()
{
    QStringList parts;
    for (int lamp = 0; lamp < rows; ++lamp)
        parts
            << QStringLiteral("%1: %2").arg(names_[size_t(lamp)]).arg(bands_[size_t(lamp)].size());
    setAccessibleDescription(parts.join(QStringLiteral(", ")));
}

void AlarmStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setClipRect(event->rect());
    const QColor base = palette().color(QPalette::Base);
    const QColor line = palette().color(QPalette::Mid);
    painter.setPen(palette().color(QPalette::WindowText));
    const double perMsec = double(plotWidth_) / double(to_ - from_);
    for (int lamp = 0; lamp < rows; ++lamp) {
        const QRect row = rowRect(lamp);
        if (!row.intersects(event->rect()))
            continue;
        painter.fillRect(row, base);
        painter.fillRect(QRect(row.left(), row.bottom() + 1, row.width(), 1), line);
        for (const AlarmBand &band : bands_[size_t(lamp)]) {
            if (band.to < from_ || band.from > to_)
                continue;
            // Times are clamped to the range before scaling, which keeps the int conversion within
            // the plot's width. With a range of 0 to 1000, a width of 500 and a left edge of 40, a
            // band from 200 to 300 runs from x 140 to 190.
            const int left = plotLeft_ + int(double(std::max(band.from, from_) - from_) * perMsec);
            const int right = plotLeft_ + int(double(std::min(band.to, to_) - from_) * perMsec);
            // A band of one frame still shows.
            painter.fillRect(QRect(left, row.top(), std::max(1, right - left), row.height()),
                             bandColour);
        }
        painter.drawText(QRect(0, row.top(), std::max(0, plotLeft_ - 4), row.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(lamp + 1));
    }
}
