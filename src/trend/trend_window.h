#pragma once

#include "acquisition/channel_labels.h"
#include "trend/decimation.h"
#include "trend/trend_export.h"

#include <QWidget>

#include <array>
#include <functional>

class AlarmStrip;
class QChart;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLegendMarker;
class QLineSeries;
class QPushButton;
class QValueAxis;
class TrendChartView;
class TrendHistory;

// "Andamento": the eight readings over time, in a window of their own. A chart of the readings
// in percent against local time, a legend whose entries show and hide their line, the alarm
// lamps' intervals in alarm in a strip under it, a span of 10 min, 1 h, 8 h or 24 h. The view
// follows the newest frame until the operator zooms or pans; "Ultimi dati" follows again.
// The legend, the strip and the tooltip over a line speak the plant's words (setLabels): the
// tooltip gives the reading on its own scale, in its unit, where the axis stays in percent.
//
// The lines are thinned to their lowest and highest in each column of two pixels
// (decimation.h) whenever the time range or the plot's width changes, and at most once for
// each new frame, and only while the window shows: hidden, it costs nothing per frame.
// Following, the range moves on a whole column at a time and the chart is drawn anew then: a
// frame shows at the latest when the next one opens a new column.
//
//   objectName         what
//   spanChoice         the span selector
//   latestButton       "Ultimi dati"
//   exportButton       "Esporta…"
//   chartView          the chart
//   alarmStrip         the alarms' strip
//   unreadLabel        in the status line: rows of the record that could not be read
class TrendWindow final : public QWidget {
    Q_OBJECT

public:
    explicit TrendWindow(TrendHistory &history, QWidget *parent = nullptr);
    ~TrendWindow() override;

    // One of trendSpans; any other value is taken as the default. Follows the newest frame.
    void setSpan(int seconds);
    [[nodiscard]] int span() const;

    [[nodiscard]] bool isFollowing() const { return following_; }
    // "Ultimi dati": the span up to the newest frame, and following it.
    void followNewest();
    // The time axis shows [from, to]: as the operator's zoom, which stops following.
    void showTimeRange(qint64 from, qint64 to);
    [[nodiscard]] qint64 rangeFrom() const;
    [[nodiscard]] qint64 rangeTo() const;

    [[nodiscard]] TrendChartView *chartView() const { return view_; }
    [[nodiscard]] QChart *chart() const { return chart_; }
    [[nodiscard]] QLineSeries *series(int n) const { return series_[size_t(n)]; }
    [[nodiscard]] AlarmStrip *alarmStrip() const { return strip_; }

    // What the plant calls the readings and the alarms: the legend, the strip, the tooltip
    // and the CSV export take them at once.
    void setLabels(const ChannelLabels &labels);
    [[nodiscard]] const ChannelLabels &labels() const { return labels_; }

    // Brings the lines and the strip up to date now rather than at the next pass of the event
    // loop (for whoever must look at them at once).
    void refreshNow();
    // How many times the lines were thinned anew.
    [[nodiscard]] int refreshCount() const { return refreshes_; }

    // What "Esporta…" writes: the frames of the time range shown as CSV, or the chart.
    [[nodiscard]] QString exportTo(const ExportTarget &target);
    // The station whose frames these are: it names the file "Esporta…" proposes.
    void setStation(const QString &station) { station_ = station; }
    // The file dialog of "Esporta…" (path and filter, empty when cancelled), given the name it
    // proposes (exportFileName, at the end of the time range shown), and where its failure is
    // told; message boxes unless replaced.
    using FileChooser =
        std::function<std::pair<QString, QString>(QWidget *, const QString &proposed)>;
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    void setReporter(std::function<void(const QString &)> tell) { tell_ = std::move(tell); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildChart();
    void markerClicked(QLegendMarker *marker);
    void frameAppended();
    void historyLoaded();
    // The range of the span that ends at the pixel column of the newest frame.
    void follow();
    void setRange(qint64 from, qint64 to);
    void rangeChanged();
    void scheduleRefresh();
    void refresh();
    void exportChosen();
    [[nodiscard]] int columns() const;
    void showUnreadRows();
    // The tooltip for the pointer at `at` in the chart view's viewport.
    void pointerMoved(QPoint at, QPoint global);
    // The frame and line nearest `scenePos` within a few pixels, described; empty if none.
    [[nodiscard]] QString pointedReading(QPointF scenePos) const;

    TrendHistory &history_;
    QChart *chart_ = nullptr;
    TrendChartView *view_ = nullptr;
    QDateTimeAxis *timeAxis_ = nullptr;
    QValueAxis *valueAxis_ = nullptr;
    std::array<QLineSeries *, 8> series_{};
    std::array<QList<QPointF>, 8> shown_;
    AlarmStrip *strip_ = nullptr;
    QComboBox *spanChoice_ = nullptr;
    QPushButton *latestButton_ = nullptr;
    QPushButton *exportButton_ = nullptr;
    QLabel *unreadLabel_ = nullptr;
    QMetaObject::Connection listening_;
    bool following_ = true;
    bool settingRange_ = false;
    bool refreshPending_ = false;
    int refreshes_ = 0;
    qint64 from_ = 0;
    qint64 to_ = 1;
    QString station_;
    ChannelLabels labels_ = ChannelLabels::defaults();
    FileChooser chooseFile_;
    std::function<void(const QString &)> tell_;
};
