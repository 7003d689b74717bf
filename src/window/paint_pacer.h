#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// The shared paint pace of the window's fields. The receive loop changes the texts at every
// character read, thirty times a second; painting each change would draw as many frames. A
// widget whose look changed asks here instead of calling update(): it is repainted at the next
// frame, at most periodMs after the first request of that frame, together with every other
// widget due then, so that they are painted and flushed to the screen in one pass.
class PaintPacer final : public QObject {
public:
    // How long a request may wait for its frame.
    static constexpr int periodMs = 80;

    // The application's pacer, made at the first request; it dies with the application, as
    // its timer must, and a later application gets a new one.
    static PaintPacer &instance();

    // Repaints `widget` at the next frame; asking again before then changes nothing.
    void schedule(QWidget *widget);

private:
    PaintPacer();
    void paintDue();

    QTimer timer_;
    QList<QPointer<QWidget>> due_;
};

// Has the X11 backing store send each frame's pixels to the X server on its socket instead
// of through shared memory. Through shared memory, Qt waits for the server to answer a round
// trip before every frame that paints where the last one did (it must not draw into memory
// the server may still be reading), and the receive loop's fields are painted there at every
// frame: the wait costs more, in the program and in the server, than the few kilobytes of a
// frame cost on the socket. Call before the application object is made; a choice already in
// the environment stands.
void sendFramesOnTheSocket();
