#pragma once

#include <QLineEdit>

// The window's single-line text field. The receive loop rewrites two fields thirty times a
// second and the received-data field holds hundreds of characters, so each field draws its
// frame from a cached picture (the style's antialiased frame costs more to draw than the
// text) and looks up no fallback fonts for characters its face lacks: control characters have
// no glyph in any font, and searching every installed font for one on each change would cost
// more than the rest of the program together. While the operator is not editing it, a field
// lays out and draws only the characters that can show, not its whole text.
class TextField final : public QLineEdit {
    Q_OBJECT

public:
    explicit TextField(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void useOwnFace();
};
