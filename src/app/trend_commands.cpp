#include "app/trend_commands.h"

#include "app/settings_commands.h"

#include "trend/trend_history.h"
#include "trend/trend_window.h"
#include "window/form1.h"

#include <QScreen>

#include <algorithm>
#include <array>

namespace {

constexpr int gap = 8;

} // namespace

QRect placeBeside(const QRect &mainFrame, const QSize &wanted, const QRect &screen)
{
    // The free room on each side of the main window, within the screen.
    const std::array<QRect, 4> rooms{
        QRect(QPoint(mainFrame.right() + 1 + gap, screen.top()), screen.bottomRight()),
        QRect(screen.topLeft(), QPoint(mainFrame.left() - 1 - gap, screen.bottom())),
        QRect(QPoint(screen.left(), mainFrame.bottom() + 1 + gap), screen.bottomRight()),
        QRect(screen.topLeft(), QPoint(screen.right(), mainFrame.top() - 1 - gap)),
    };
    QRect best;
    qint64 bestArea = -1;
    for (size_t side = 0; side < rooms.size(); ++side) {
        const QRect room = rooms[side];
        if (room.width() <= 0 || room.height() <= 0)
            continue;
        const QSize size = wanted.boundedTo(room.size());
        // Level with the main window where the room allows.
        const bool beside = side < 2;
        const int x =
            beside ? (side == 0 ? room.left() : room.right() + 1 - size.width())
                   : std::clamp(mainFrame.left(), room.left(), room.right() + 1 - size.width());
        const int y =
            beside ? std::clamp(mainFrame.top(), room.top(), room.bottom() + 1 - size.height())
                   : (side == 2 ? room.top() : room.bottom() + 1 - size.height());
        const qint64 area = qint64(size.width()) * size.height();
        if (area > bestArea) {
            bestArea = area;
            best = QRect(QPoint(x, y), size);
        }
    }
    // No room on any side (a main window as large as the screen): beside it all the same,
    // off the screen's edge rather than over it.
    if (bestArea < 0)
        return QRect(QPoint(mainFrame.right() + 1 + gap, mainFrame.top()), wanted);
    return best;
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

TrendCommands::~TrendCommands() = default;

void TrendCommands::open()
{
    if (window_ && window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    const bool first = !window_;
    if (first) {
        // A window of its own, not the main window's child: a window manager centres a child
        // window over its parent.
        window_ = std::make_unique<TrendWindow>(history_);
        window_->setSpan(stored_.span);
    }
    const QRect mainFrame = main_.frameGeometry();
    if (first && (stored_.geometry.isEmpty() || !window_->restoreGeometry(stored_.geometry) ||
                  window_->frameGeometry().intersects(mainFrame))) {
        // The frame's margins as the main window has them.
        const QMargins margins(main_.geometry().left() - mainFrame.left(),
                               main_.geometry().top() - mainFrame.top(),
                               mainFrame.right() - main_.geometry().right(),
                               mainFrame.bottom() - main_.geometry().bottom());
        const QScreen *screen = main_.screen();
        const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        const QRect frame = placeBeside(mainFrame, window_->size().grownBy(margins), room);
        window_->resize(frame.size().shrunkBy(margins));
        window_->move(frame.topLeft());
    }
    window_->show();
    window_->raise();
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
    now.open = window_->isVisible();
    now.span = window_->span();
    now.geometry = window_->saveGeometry();
    return now;
}
