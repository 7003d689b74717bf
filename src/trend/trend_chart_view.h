#pragma once

#include <QChartView>

// The chart view of "Andamento": the operator zooms the time axis with a rubber band (left
// button) or the wheel (round the pointer), pans it by dragging with the middle button or with
// Shift and the left button, and zooms out with the right button. Only the time axis moves: the
// readings keep 0 to 100.
class TrendChartView final : public QChartView {
    Q_OBJECT

public:
    explicit TrendChartView(QChart *chart, QWidget *parent = nullptr);

signals:
    // The time axis should show [from, to] (milliseconds): asked by a wheel or a right click.
    void timeRangeWanted(qint64 from, qint64 to);
    // The pointer moved to `at` (in the viewport) with no button down, or left the view.
    void pointerMoved(QPoint at, QPoint global);
    void pointerLeft();

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // The time axis scaled by `factor` round the time at x (in the view).
    void zoomTime(double factor, double x);

    bool panning_ = false;
    QPoint panFrom_;
};
