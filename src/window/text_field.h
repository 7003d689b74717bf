#pragma once

#include <QLineEdit>
#include <QPixmap>

// The window's single-line text field. The receive loop rewrites two fields thirty times a
// second, and the received-data field holds hundreds of characters; painting them the line
// edit's way each time (the style's antialiased frame, the whole text laid out again) costs
// more than the rest of the program together. While the operator is not editing a field it
// paints a cached frame and only the characters that can show; while it has the focus it is a
// plain line edit, with cursor and selection.
class TextField final : public QLineEdit {
    Q_OBJECT

public:
    explicit TextField(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QPixmap &panel();

    QPixmap panel_;
    qint64 panelPaletteKey_ = 0;
    bool panelEnabled_ = true;
};
