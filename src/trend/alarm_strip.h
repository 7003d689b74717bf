#pragma once

#include "trend/decimation.h"

#include <QWidget>

#include <array>

// The strip under the chart: one row for each alarm lamp, 1 at the top, with the intervals
// the lamp spent in alarm shaded, on the chart's time axis. The plot's left edge and width
// come from the chart, so that a time stands at the same x in both. The rows are numbered (a
// name would not fit beside them); a row's tooltip and the words for a screen reader name
// the alarm.
class AlarmStrip final : public QWidget {
    Q_OBJECT

public:
    explicit AlarmStrip(QWidget *parent = nullptr);

    // Repaints only where something changed.
    void setBands(const std::array<QList<AlarmBand>, 8> &bands);
    void setRange(qint64 from, qint64 to);
    void setPlotSpan(int left, int width);
    // What the plant calls alarms 1 to 8.
    void setNames(const std::array<QString, 8> &names);

    [[nodiscard]] const QList<AlarmBand> &bands(int lamp) const { return bands_[size_t(lamp)]; }
    // The rectangle of lamp `lamp`'s row (0 is lamp 1) in the widget.
    [[nodiscard]] QRect rowRect(int lamp) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void describe();
    [[nodiscard]] int rowHeight() const;

    std::array<QList<AlarmBand>, 8> bands_;
    qint64 from_ = 0;
    qint64 to_ = 1;
    int plotLeft_ = 0;
    int plotWidth_ = 1;
    std::array<QString, 8> names_;
};
