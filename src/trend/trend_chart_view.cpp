/*
 * Turns mouse and wheel input over the chart into changes of the time range. A wheel turn or a
 * right click goes through zoomTime(), which leaves the axis alone and only emits the range it
 * wants; a pan scrolls the chart directly. The pan lives in panning_ and panFrom_ from press to
 * release, and its moves do not reach the base class, whose rubber band serves the plain left
 * button.
 */
#include "trend/trend_chart_view.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

TrendChartView::TrendChartView(QChart *chart, QWidget *parent) : QChartView(chart, parent)
{
    setRubberBand(QChartView::HorizontalRubberBand);
    setFrameShape(QFrame::NoFrame);
    // The tooltip over a line follows the pointer with no button down.
    viewport()->setMouseTracking(true);
}

void TrendChartView::zoomTime(double factor, double x)
{
    const QList<QAbstractAxis *> axes = chart()->axes(Qt::Horizontal);
    auto *time = axes.isEmpty() ? nullptr : qobject_cast<QDateTimeAxis *>(axes.first());
    const QRectF plot = chart()->plotArea();
    if (!time || plot.width() <= 0)
        return;
    const auto from = double(time->min().toMSecsSinceEpoch());
    const auto to = double(time->max().toMSecsSinceEpoch());
    // The time under the pointer, held to the plot's edges when x lies outside. It keeps its place
    // on screen: with a range of 0 to 100000 ms, the pointer a quarter across and factor 0.8, `at`
    // is 25000 and the range becomes 5000 to 85000.
    const double at = from + (to - from) * std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0);
    // Never narrower than a second.
    const double newFrom = at - (at - from) * factor;
    const double newTo = std::max(newFrom + 1000.0, at + (to - at) * factor);
    emit timeRangeWanted(qint64(newFrom), qint64(newTo));
}

void TrendChartView::wheelEvent(QWheelEvent *event)
{
    // The division truncates: a delta of 60 gives 0 and is passed on, not added up.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->ignore();
        return;
    }
    zoomTime(steps > 0 ? std::pow(0.8, steps) : std::pow(1.25, -steps), event->position().x());
    event->accept();
}

void TrendChartView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton ||
        (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ShiftModifier))) {
        panning_ = true;
        panFrom_ = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        // Zoomed out on release, on the time axis only (the base class would zoom both).
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TrendChartView::mouseMoveEvent(QMouseEvent *event)
{
    if (panning_) {
        const QPoint now = event->position().toPoint();
        chart()->scroll(double(panFrom_.x() - now.x()), 0);
        // Each move scrolls only by what the pointer covered since the last one.
        panFrom_ = now;
        event->accept();
        return;
    }
    if (event->buttons() == Qt::NoButton)
        emit pointerMoved(event->position().toPoint(), event->globalPosition().toPoint());
    QChartView::mouseMoveEvent(event);
}

void TrendChartView::leaveEvent(QEvent *event)
{
    emit pointerLeft();
    QChartView::leaveEvent(event);
}

void TrendChartView::mouseReleaseEvent(QMouseEvent *event)
{
    // Shift is not asked for here: it may be let go before the button.
    if (panning_ && (event->button() == Qt::MiddleButton || event->button() == Qt::LeftButton)) {
        panning_ = false;
        unsetCursor();
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        zoomTime(2.0, event->position().x());
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}
