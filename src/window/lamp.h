#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

// A circular lamp. It shows its fill colour when fill is solid, otherwise its back colour when
// back is opaque, otherwise nothing inside its outline; the outline, if it has one, shows in
// every state. Setting a colour or a switch to the value it has already does not repaint.
//
// A lamp that stands for something tells its state in words, for whoever cannot see the
// colour: its tooltip and its accessible description say them. A screen reader hears each
// change of them at once, wherever the focus is: the lamp takes no focus (it is no control),
// so it says them through a spoken notice of its own as well as through its description.
class SpokenNotice;

class Lamp final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool fillSolid READ fillSolid WRITE setFillSolid)
    Q_PROPERTY(bool backOpaque READ backOpaque WRITE setBackOpaque)

public:
    // What the lamp stands for, which gives the words its state is told in.
    enum class Meaning {
        None,  // no words
        Port,  // "aperta" with the fill solid, "chiusa" otherwise
        Alarm, // "in allarme" while lit; unlit, "nessun allarme" once put out, else "spenta"
    };

    explicit Lamp(QWidget *parent = nullptr);

    Meaning meaning() const { return meaning_; }
    void setMeaning(Meaning meaning);
    // The state in the words of the lamp's meaning; empty for a lamp of no meaning.
    QString stateWords() const;
    // A remark about the state, said after the words ("aperta — Nessuna trama decodificata
    // dalle 14:02:11"); empty for none.
    QString note() const { return note_; }
    void setNote(const QString &note);
    // What the tooltip and the accessible description say: the words, then the note.
    QString description() const;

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
    // Fill and back transparent, as a decode's "x" leaves an alarm lamp. Unlike the switches
    // alone this says the lamp was put out, not just never lit: from then on, while unlit, an
    // alarm lamp says "nessun allarme" rather than "spenta".
    void putOut();

    // The colour inside the outline, or nothing when the lamp shows no colour there.
    std::optional<QColor> shownColor() const;

    // Sizes from the style's metrics, for a lamp placed by a layout.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void stateChanged();
    void announce();

    QColor backColor_{Qt::white};
    QColor fillColor_{Qt::black};
    std::optional<QColor> outline_;
    bool fillSolid_ = false;
    bool backOpaque_ = false;
    Meaning meaning_ = Meaning::None;
    QString note_;
    bool putOut_ = false;
    // What assistive technologies last heard, and whether telling them again is on its way:
    // a decode sets both switches one after the other, and only where they end up is told.
    QString announced_;
    bool announcing_ = false;
    // Made when there is something to say and someone to hear it.
    SpokenNotice *notice_ = nullptr;
};
