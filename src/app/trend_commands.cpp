/*
 * Keeps a single trend window that is built on the first open and from then on only shown or
 * hidden, so its span and place last between openings. Station and labels are remembered here as
 * well as passed on, so values set before the window exists reach it when it is built. Until then,
 * the state reported is the stored one.
 */
#include "app/trend_commands.h"

#include "app/settings_commands.h"

#include "trend/trend_history.h"
#include "trend/trend_window.h"
#include "window/form1.h"
#include "window/placement.h"

#include <QScreen>

QRect placeBeside(const QRect &mainFrame, const QSize &wanted, const QRect &screen)
{
    return placeBesideWindow(mainFrame, wanted, screen, {0, true});
}

QKeySequence trendShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::Key_T);
}

void addTrendEntryPoints(Form1 &window, const std::function<void()> &open)
{
    addWindowCommand(window, QStringLiteral("Andamento…"), QStringLiteral("trendAction"),
                     {trendShortcut()}, open);
}

TrendCommands::TrendCommands(TrendHistory &history, Form1 &main, TrendState stored)
    : history_(history), main_(main), stored_(std::move(stored))
{
}

// Defined here, where TrendWindow is complete: the header only declares it, and unique_ptr must
// delete it.
TrendCommands::~TrendCommands() = default;

void TrendCommands::open()
{
    if (window_ && window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    // Taken before the window is made, since the placing below needs it too.
    const bool first = !window_;
    if (first) {
        // A window of its own, not the main window's child: a window manager centres a child
        // window over its parent.
        window_ = std::make_unique<TrendWindow>(history_);
        window_->setSpan(stored_.span);
        window_->setStation(station_);
        window_->setLabels(labels_);
    }
    const QRect mainFrame = main_.frameGeometry();
    // Order matters: restoreGeometry moves the window, and the overlap test then reads the
    // restored frame.
    if (first && (stored_.geometry.isEmpty() || !window_->restoreGeometry(stored_.geometry) ||
                  window_->frameGeometry().intersects(mainFrame))) {
        // The frame's margins as the main window has them.
        const QMargins margins(main_.geometry().left() - mainFrame.left(),
                               main_.geometry().top() - mainFrame.top(),
                               mainFrame.right() - main_.geometry().right(),
                               mainFrame.bottom() - main_.geometry().bottom());
        const QScreen *screen = main_.screen();
        const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        // Placing works on whole frames, resize on the content: with margins 4, 30, 4, 4, an
        // 800x600 content asks for 808x634, and the margins come off again afterwards.
        const QRect frame = placeBeside(mainFrame, window_->size().grownBy(margins), room);
        window_->resize(frame.size().shrunkBy(margins));
        window_->move(frame.topLeft());
    }
    window_->show();
    window_->raise();
}

void TrendCommands::setStation(const QString &station)
{
    station_ = station;
    if (window_)
        window_->setStation(station_);
}

void TrendCommands::setLabels(const ChannelLabels &labels)
{
    labels_ = labels;
    if (window_)
        window_->setLabels(labels_);
}

void TrendCommands::hide()
{
    if (window_)
        window_->hide();
}

TrendState TrendCommands::state() const
{
    if (!window_)
        return stored_;
    TrendState now;
    // A hidden window counts as closed but still gives its span and geometry.
    now.open = window_->isVisible();
    now.span = window_->span();
    now.geometry = window_->saveGeometry();
    return now;
}
