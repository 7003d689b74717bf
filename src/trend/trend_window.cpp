#include "trend/trend_window.h"

#include "acquisition/frame_decoder.h"
#include "acquisition/lamp_rule.h"
#include "trend/alarm_strip.h"
#include "trend/trend_chart_view.h"
#include "trend/trend_history.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

const QString title = QStringLiteral("Andamento");

// The lines' columns are two pixels wide: the chart strokes each line whole whenever it or the
// range changes (to find what the pointer is over), at a cost in proportion to its points, so
// half the points and half the steps of the range cost a quarter; the lowest and highest of
// every column still show.
constexpr int pixelsPerColumn = 2;

// Eight lines that tell apart on white, also for the common red-green blindness (the first
// ones), darker to lighter.
const std::array<QColor, 8> lineColours{
    QColor(0, 114, 178),  QColor(213, 94, 0),  QColor(0, 158, 115), QColor(204, 121, 167),
    QColor(86, 180, 233), QColor(230, 159, 0), QColor(0, 0, 0),     QColor(140, 86, 75),
};

QString spanName(int seconds)
{
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 h").arg(seconds / 3600);
}

// The axis's labels for a range as wide as `msecs`.
QString timeFormat(qint64 msecs)
{
    if (msecs <= qint64(15) * 60 * 1000)
        return QStringLiteral("HH:mm:ss");
    if (msecs <= qint64(12) * 3600 * 1000)
        return QStringLiteral("HH:mm");
    return QStringLiteral("dd/MM HH:mm");
}

// How near a frame's point the pointer must be for its tooltip, in pixels.
constexpr double pointerReach = 5.0;

// Whether the reading is the panel's percentage, which the value axis already tells.
bool inAxisUnit(const ReadingLabel &label)
{
    return isPercentScale(label) && label.unit == QStringLiteral("%");
}

// "Temperatura forno (°C)"; a reading in the axis's own percent is named alone ("Dato 1").
QString legendName(const ReadingLabel &label)
{
    return inAxisUnit(label) ? label.name : nameWithUnit(label);
}

// Dims a legend entry whose line is hidden.
void dim(QLegendMarker *marker, bool shown)
{
    const qreal alpha = shown ? 1.0 : 0.35;
    auto fade = [alpha](QColor colour) {
        colour.setAlphaF(alpha);
        return colour;
    };
    QBrush label = marker->labelBrush();
    label.setColor(fade(label.color()));
    marker->setLabelBrush(label);
    QBrush brush = marker->brush();
    brush.setColor(fade(brush.color()));
    marker->setBrush(brush);
    QPen pen = marker->pen();
    pen.setColor(fade(pen.color()));
    marker->setPen(pen);
}

} // namespace

TrendWindow::TrendWindow(TrendHistory &history, QWidget *parent)
    : QWidget(parent), history_(history)
{
    setObjectName(QStringLiteral("trendWindow"));
    setWindowTitle(title);
    tell_ = [this](const QString &message) {
        QMessageBox::warning(this, title + QStringLiteral(" - esportazione"), message);
    };
    // The record's day comes in after the window may have shown: drawn then, where it shows.
    connect(&history_, &TrendHistory::loaded, this, &TrendWindow::historyLoaded);

    auto *spanLabel = new QLabel(QStringLiteral("&Periodo:"), this);
    spanChoice_ = new QComboBox(this);
    spanChoice_->setObjectName(QStringLiteral("spanChoice"));
    for (int seconds : trendSpans)
        spanChoice_->addItem(spanName(seconds), seconds);
    spanChoice_->setCurrentIndex(int(
        std::find(trendSpans.begin(), trendSpans.end(), defaultTrendSpan) - trendSpans.begin()));
    spanLabel->setBuddy(spanChoice_);
    latestButton_ = new QPushButton(QStringLiteral("Ultimi dati"), this);
    latestButton_->setObjectName(QStringLiteral("latestButton"));
    latestButton_->setToolTip(QStringLiteral("Torna a seguire i dati più recenti"));
    latestButton_->setEnabled(false);
    exportButton_ = new QPushButton(QStringLiteral("Esporta…"), this);
    exportButton_->setObjectName(QStringLiteral("exportButton"));

    buildChart();
    strip_ = new AlarmStrip(this);

    auto *status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    unreadLabel_ = new QLabel(status);
    unreadLabel_->setObjectName(QStringLiteral("unreadLabel"));
    status->addPermanentWidget(unreadLabel_);

    auto *controls = new QHBoxLayout;
    controls->addWidget(spanLabel);
    controls->addWidget(spanChoice_);
    controls->addWidget(latestButton_);
    controls->addStretch(1);
    controls->addWidget(exportButton_);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(2);
    layout->addLayout(controls);
    layout->addWidget(view_, 1);
    layout->addWidget(strip_);
    layout->addWidget(status);

    connect(spanChoice_, &QComboBox::currentIndexChanged, this, [this] {
        following_ = true;
        follow();
    });
    connect(latestButton_, &QPushButton::clicked, this, &TrendWindow::followNewest);
    connect(exportButton_, &QPushButton::clicked, this, &TrendWindow::exportChosen);
    resize(820, 520);
    follow();
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::buildChart()
{
    chart_ = new QChart;
    chart_->setObjectName(QStringLiteral("chart"));
    // No animation: every new frame would start one.
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->legend()->setAlignment(Qt::AlignTop);
    // A plant's names may not all fit in the row: one cut short is whole in its tooltip.
    chart_->legend()->setShowToolTips(true);
    chart_->setMargins(QMargins(4, 4, 4, 0));
    timeAxis_ = new QDateTimeAxis(chart_);
    timeAxis_->setTickCount(7);
    timeAxis_->setFormat(timeFormat(qint64(defaultTrendSpan) * 1000));
    // One value axis, in percent, whatever the readings stand for: eight readings may have
    // eight units and ranges, and eight axes side by side do not read; on the percent scale
    // the lines stay comparable and the alarm bands stay under them. The value on the
    // reading's own scale is in the tooltip where the operator points (pointerMoved).
    valueAxis_ = new QValueAxis(chart_);
    valueAxis_->setRange(0, 100);
    valueAxis_->setTickCount(6);
    valueAxis_->setLabelFormat(QStringLiteral("%.0f"));
    valueAxis_->setTitleText(QStringLiteral("%"));
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
    for (int n = 0; n < 8; ++n) {
        auto *line = new QLineSeries(chart_);
        line->setName(legendName(labels_.readings[size_t(n)]));
        line->setObjectName(QStringLiteral("series%1").arg(n + 1));
        // One pixel wide: the cheapest line to draw, and enough at two points a column.
        line->setPen(QPen(lineColours[size_t(n)], 1));
        chart_->addSeries(line);
        line->attachAxis(timeAxis_);
        line->attachAxis(valueAxis_);
        series_[size_t(n)] = line;
    }
    for (QLegendMarker *marker : chart_->legend()->markers())
        connect(marker, &QLegendMarker::clicked, this, [this, marker] { markerClicked(marker); });

    view_ = new TrendChartView(chart_, this);
    view_->setObjectName(QStringLiteral("chartView"));
    view_->setMinimumSize(320, 200);
    connect(view_, &TrendChartView::timeRangeWanted, this, &TrendWindow::showTimeRange);
    connect(view_, &TrendChartView::pointerMoved, this, &TrendWindow::pointerMoved);
    connect(view_, &TrendChartView::pointerLeft, this, [] { QToolTip::hideText(); });
    connect(timeAxis_, &QDateTimeAxis::rangeChanged, this, &TrendWindow::rangeChanged);
    // The rubber band and the right button zoom the time only; the readings keep 0 to 100.
    connect(valueAxis_, &QValueAxis::rangeChanged, this, [this](qreal min, qreal max) {
        if (min != 0 || max != 100)
            valueAxis_->setRange(0, 100);
    });
    connect(chart_, &QChart::plotAreaChanged, this, [this](const QRectF &plot) {
        strip_->setPlotSpan(int(plot.left()), int(plot.width()));
        if (following_)
            follow();
        scheduleRefresh();
    });
}

void TrendWindow::markerClicked(QLegendMarker *marker)
{
    QAbstractSeries *line = marker->series();
    const bool shown = !line->isVisible();
    line->setVisible(shown);
    // Hiding the line hides its entry too: the entry stays, dimmed, to show it again.
    marker->setVisible(true);
    dim(marker, shown);
    if (shown)
        scheduleRefresh();
}

void TrendWindow::setLabels(const ChannelLabels &labels)
{
    labels_ = labels;
    for (size_t n = 0; n < series_.size(); ++n)
        series_[n]->setName(legendName(labels_.readings[n]));
    strip_->setNames(labels_.alarms);
}

void TrendWindow::pointerMoved(QPoint at, QPoint global)
{
    const QString text = pointedReading(view_->mapToScene(at));
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(global, text, view_->viewport());
}

QString TrendWindow::pointedReading(QPointF scenePos) const
{
    const QRectF plot = chart_->plotArea();
    const QPointF at = chart_->mapFromScene(scenePos);
    if (plot.width() <= 0 || plot.height() <= 0 ||
        !plot.adjusted(-pointerReach, -pointerReach, pointerReach, pointerReach).contains(at))
        return {};
    const double msecsPerPixel = double(to_ - from_) / plot.width();
    const double atMsecs = double(from_) + (at.x() - plot.left()) * msecsPerPixel;
    const double reachMsecs = pointerReach * msecsPerPixel;
    const TrendRing &ring = history_.ring();
    const qsizetype end = ring.upperBound(qint64(std::ceil(atMsecs + reachMsecs)));
    // The nearest point of a line shown, in pixels: in a column the line runs from the lowest
    // to the highest of its frames, and the one under the pointer is the one meant.
    double best = pointerReach * pointerReach;
    qsizetype bestFrame = -1;
    size_t bestLine = 0;
    for (qsizetype i = ring.lowerBound(qint64(std::floor(atMsecs - reachMsecs))); i < end; ++i) {
        const double dx = (double(ring.msecsAt(i)) - atMsecs) / msecsPerPixel;
        for (size_t n = 0; n < series_.size(); ++n) {
            if (!series_[n]->isVisible())
                continue;
            const double y = plot.bottom() - double(TrendRing::percent(ring.at(i).codes[n])) /
                                                 100.0 * plot.height();
            const double dy = y - at.y();
            if (const double distance = dx * dx + dy * dy; distance <= best) {
                best = distance;
                bestFrame = i;
                bestLine = n;
            }
        }
    }
    if (bestFrame < 0)
        return {};
    const ReadingLabel &label = labels_.readings[bestLine];
    const int code = ring.at(bestFrame).codes[bestLine];
    QString text = describedReading(label, code, locale());
    if (!inAxisUnit(label))
        text += QStringLiteral(" (%1 %)").arg(formatReading(code, locale()));
    return text + QStringLiteral(" — ") +
           QDateTime::fromMSecsSinceEpoch(ring.msecsAt(bestFrame))
               .toString(QStringLiteral("HH:mm:ss"));
}

int TrendWindow::span() const
{
    return spanChoice_->currentData().toInt();
}

void TrendWindow::setSpan(int seconds)
{
    const auto at = std::find(trendSpans.begin(), trendSpans.end(), seconds);
    const int index = int((at == trendSpans.end()
                               ? std::find(trendSpans.begin(), trendSpans.end(), defaultTrendSpan)
                               : at) -
                          trendSpans.begin());
    {
        const QSignalBlocker quiet(spanChoice_);
        spanChoice_->setCurrentIndex(index);
    }
    following_ = true;
    follow();
}

void TrendWindow::followNewest()
{
    following_ = true;
    follow();
}

qint64 TrendWindow::rangeFrom() const
{
    return from_;
}

qint64 TrendWindow::rangeTo() const
{
    return to_;
}

int TrendWindow::columns() const
{
    return std::max(1, int(chart_->plotArea().width()) / pixelsPerColumn);
}

void TrendWindow::follow()
{
    const qint64 spanMsecs = qint64(span()) * 1000;
    // The range moves a whole pixel column at a time: between two steps a new frame only adds
    // its point, and a column whose lowest and highest stay as they are changes nothing.
    const qint64 step = std::max<qint64>(1, spanMsecs / columns());
    const TrendRing &ring = history_.ring();
    const qint64 newest =
        ring.isEmpty() ? QDateTime::currentMSecsSinceEpoch() : ring.msecsAt(ring.size() - 1);
    const qint64 to = (newest / step + 1) * step;
    setRange(to - spanMsecs, to);
    latestButton_->setEnabled(false);
}

void TrendWindow::setRange(qint64 from, qint64 to)
{
    if (from == from_ && to == to_)
        return;
    settingRange_ = true;
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    settingRange_ = false;
}

void TrendWindow::showTimeRange(qint64 from, qint64 to)
{
    following_ = false;
    latestButton_->setEnabled(true);
    if (from != from_ || to != to_)
        timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(from),
                            QDateTime::fromMSecsSinceEpoch(to));
}

void TrendWindow::rangeChanged()
{
    from_ = timeAxis_->min().toMSecsSinceEpoch();
    to_ = std::max(from_ + 1, timeAxis_->max().toMSecsSinceEpoch());
    // Any change but our own is the operator's zoom or pan.
    if (!settingRange_) {
        following_ = false;
        latestButton_->setEnabled(true);
    }
    if (const QString format = timeFormat(to_ - from_); format != timeAxis_->format())
        timeAxis_->setFormat(format);
    scheduleRefresh();
}

void TrendWindow::frameAppended()
{
    if (following_) {
        // Drawn anew when the range moves on by a pixel column, with every frame up to the
        // newest: the frames in between would only move the newest column's ends, at the cost
        // of drawing the whole chart once a frame.
        follow();
        return;
    }
    // Zoomed: only a frame the range shows, or the first after it, changes a line.
    const TrendRing &ring = history_.ring();
    const qsizetype newest = ring.size() - 1;
    if (ring.msecsAt(newest) <= to_ || newest == 0 || ring.msecsAt(newest - 1) <= to_)
        scheduleRefresh();
}

void TrendWindow::historyLoaded()
{
    showUnreadRows();
    if (!isVisible())
        return;
    if (following_)
        follow();
    scheduleRefresh();
}

void TrendWindow::scheduleRefresh()
{
    if (refreshPending_ || !isVisible())
        return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &TrendWindow::refresh, Qt::QueuedConnection);
}

void TrendWindow::refreshNow()
{
    refresh();
}

void TrendWindow::refresh()
{
    refreshPending_ = false;
    ++refreshes_;
    const TrendRing &ring = history_.ring();
    const int width = columns();
    auto timeAt = [&ring](qsizetype i) { return ring.msecsAt(i); };
    for (size_t n = 0; n < series_.size(); ++n) {
        if (!series_[n]->isVisible())
            continue;
        QList<QPointF> points = decimateMinMax(
            ring.size(), timeAt,
            [&ring, n](qsizetype i) { return TrendRing::percent(ring.at(i).codes[n]); }, from_, to_,
            width);
        if (points == shown_[n])
            continue;
        shown_[n] = std::move(points);
        series_[n]->replace(shown_[n]);
    }

    // The frames shown, and one on each side, so a band runs on past the edges; the lamp as
    // the last code before them left it.
    const qsizetype first = std::max<qsizetype>(0, ring.lowerBound(from_) - 1);
    const qsizetype end = std::min(ring.size(), ring.upperBound(to_) + 1);
    std::array<QList<AlarmBand>, 8> bands;
    for (size_t n = 0; n < bands.size(); ++n) {
        bool lit = false;
        for (qsizetype i = first - 1; i >= 0; --i)
            if (const quint8 code = ring.at(i).alarms[n]; codeMovesLamp(code)) {
                lit = lampLitAfter(lit, code);
                break;
            }
        bands[n] = alarmBands(
            end - first, [&](qsizetype i) { return ring.msecsAt(first + i); },
            [&](qsizetype i) { return int(ring.at(first + i).alarms[n]); }, lit);
    }
    strip_->setRange(from_, to_);
    strip_->setBands(bands);
}

void TrendWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!listening_)
        listening_ = connect(&history_, &TrendHistory::appended, this, &TrendWindow::frameAppended);
    showUnreadRows();
    if (following_)
        follow();
    scheduleRefresh();
}

void TrendWindow::hideEvent(QHideEvent *event)
{
    // Closed or minimised: nothing of the chart runs per frame.
    disconnect(listening_);
    listening_ = {};
    QWidget::hideEvent(event);
}

void TrendWindow::showUnreadRows()
{
    const qsizetype rows = history_.unreadableRows();
    unreadLabel_->setText(rows > 0 ? QStringLiteral("Righe del registro non lette: %1").arg(rows)
                                   : QString());
    unreadLabel_->setVisible(rows > 0);
}

QString TrendWindow::exportTo(const ExportTarget &target)
{
    refresh();
    if (target.format == ExportFormat::Csv)
        return exportCsv(history_.ring(), from_, to_, target.path, labels_);
    return exportPicture(*view_, target.format, target.path);
}

void TrendWindow::exportChosen()
{
    QString path, filter;
    // The first filter, CSV, is the one the dialog starts with.
    const QString proposed =
        exportFileName(station_, QDateTime::fromMSecsSinceEpoch(to_), ExportFormat::Csv);
    if (chooseFile_) {
        std::tie(path, filter) = chooseFile_(this, proposed);
    } else {
        QFileDialog dialog(this, QStringLiteral("Esporta"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(exportFilters());
        dialog.selectFile(proposed);
        // The name follows the type chosen.
        connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &chosen) {
            if (const QStringList files = dialog.selectedFiles(); !files.isEmpty())
                dialog.selectFile(withFilterExtension(files.constFirst(), chosen));
        });
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            path = dialog.selectedFiles().constFirst();
            filter = dialog.selectedNameFilter();
        }
    }
    if (path.isEmpty())
        return;
    const ExportTarget target = exportTarget(path, filter);
    if (const QString why = exportTo(target); !why.isEmpty())
        tell_(QStringLiteral("Impossibile esportare in %1: %2").arg(target.path, why));
}
