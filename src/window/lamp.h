#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

// A circular lamp. It shows its fill colour when fill is solid, otherwise its back colour when
// back is opaque, otherwise nothing inside its outline; the outline, if it has one, shows in
// every state. Setting a colour or a switch to the value it has already does not repaint.
class Lamp final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool fillSolid READ fillSolid WRITE setFillSolid)
    Q_PROPERTY(bool backOpaque READ backOpaque WRITE setBackOpaque)

public:
    explicit Lamp(QWidget *parent = nullptr);

    QColor backColor() const { return backColor_; }
    void setBackColor(const QColor &color);
    QColor fillColor() const { return fillColor_; }
    void setFillColor(const QColor &color);
    // The outline colour, or none; an invalid colour draws in the palette's window-text colour.
    std::optional<QColor> outlineColor() const { return outline_; }
    void setOutlineColor(std::optional<QColor> color);
    void setOutlineFollowsWindowText();

    bool fillSolid() const { return fillSolid_; }
    void setFillSolid(bool solid);
    bool backOpaque() const { return backOpaque_; }
    void setBackOpaque(bool opaque);

    // The colour inside the outline, or nothing when the lamp shows no colour there.
    std::optional<QColor> shownColor() const;

    // Sizes from the style's metrics, for a lamp placed by a layout.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor backColor_{Qt::white};
    QColor fillColor_{Qt::black};
    std::optional<QColor> outline_;
    bool fillSolid_ = false;
    bool backOpaque_ = false;
};
