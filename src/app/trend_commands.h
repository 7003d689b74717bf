#pragma once

#include "acquisition/channel_labels.h"
#include "settings/settings_file.h"

#include <QKeySequence>
#include <QRect>

#include <functional>
#include <memory>

class Form1;
class TrendHistory;
class TrendWindow;

// Where "Andamento" goes when nothing else says: on the side of the main window (`mainFrame`,
// frame included) with the most room on `screen`, as large as `wanted` where that room allows
// and never over the main window (placeBesideWindow, shrinking). Returns the new window's frame.
[[nodiscard]] QRect placeBeside(const QRect &mainFrame, const QSize &wanted, const QRect &screen);

// The shortcut of "Andamento…": Ctrl+T, which neither the window nor its text fields use.
[[nodiscard]] QKeySequence trendShortcut();

// "Andamento…" in the context menu of the window's background, beside "Impostazioni…", with its
// shortcut shown there and working while the menu is closed. `open` opens the window.
void addTrendEntryPoints(Form1 &window, const std::function<void()> &open);

// The "Andamento" window of the program: made the first time it is asked for, over `history`,
// as `stored` left it (its span, and its place where that does not cover the main window),
// else beside `main`.
class TrendCommands {
public:
    TrendCommands(TrendHistory &history, Form1 &main, TrendState stored);
    ~TrendCommands();
    TrendCommands(const TrendCommands &) = delete;
    TrendCommands &operator=(const TrendCommands &) = delete;

    // Shows it, or raises it where it shows already.
    void open();
    // The station whose frames it draws (its exports are named after it).
    void setStation(const QString &station);
    // What the plant calls the readings and alarms, for the window and its export.
    void setLabels(const ChannelLabels &labels);
    void hide();
    // How it is now, to be kept for the next start.
    [[nodiscard]] TrendState state() const;
    [[nodiscard]] TrendWindow *window() const { return window_.get(); }

private:
    TrendHistory &history_;
    Form1 &main_;
    TrendState stored_;
    QString station_;
    ChannelLabels labels_ = ChannelLabels::defaults();
    std::unique_ptr<TrendWindow> window_;
};
