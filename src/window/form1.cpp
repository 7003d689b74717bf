/*
 * Builds the receiver's fixed-size window from coordinates in twips and exposes its controls. The
 * constructor installs the accessible interfaces, has buildControls() make the controls, and only
 * then sets the focus, since the member pointers are null until that point. Small helpers make
 * each kind of control; two loops place the eight readings and the eight alarms, and their arrays
 * are then unpacked into the named members. Buddies and the tab chain come last, because they join
 * controls that must already exist.
 */
#include "window/form1.h"

#include "window/accessible_widgets.h"
#include "window/lamp.h"
#include "window/text_field.h"
#include "window/twips.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <limits>

namespace {

// Orange is the window's ground. The port lamp has red behind green, an alarm lamp blue behind
// red: the first shows while only the back is opaque, the second once the fill is solid.
const QColor orange(255, 128, 0);
const QColor red(255, 0, 0);
const QColor green(0, 192, 0);
const QColor blue(0, 0, 255);

const QString layoutFamily = QStringLiteral("MS Sans Serif");

QFont layoutFont(double points, bool bold)
{
    QFont font(layoutFamily);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace

void substituteLayoutFont()
{
    if (QFont::substitutes(layoutFamily).isEmpty())
        QFont::insertSubstitutions(layoutFamily,
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("Nimbus Sans")});
}

Form1::Form1(QWidget *parent) : QWidget(parent)
{
    installAccessibleWidgets();
    buildControls();
    Text1->setFocus();
}

void Form1::buildControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Ricevitore 300 bit/s con allarmi"));
    move(twips::point(2016, 2808));
    // No layout manages the controls, so a resize would leave them where they are; the size is
    // fixed to the area their coordinates assume.
    setFixedSize(twips::size(9180, 5220));
    // Children inherit the window's palette and font: the labels fill their background with this
    // orange, and a control given no font of its own shows the 13.8 point bold one.
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, orange);
    setPalette(windowPalette);
    setAutoFillBackground(true);
    setFont(layoutFont(13.8, true));

    const QFont smallFont = layoutFont(7.8, false);
    QPalette blackText = windowPalette;
    blackText.setColor(QPalette::WindowText, Qt::black);
    blackText.setColor(QPalette::ButtonText, Qt::black);

    auto label = [&](const char *name, const QString &caption, QRect geometry, const QFont &font) {
        auto *l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(geometry);
        l->setFont(font);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        l->setAutoFillBackground(true);
        return l;
    };
    auto field = [&](const char *name, QRect geometry) {
        auto *f = new TextField(this);
        f->setObjectName(QLatin1String(name));
        f->setGeometry(geometry);
        f->setFont(smallFont);
        f->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return f;
    };
    auto button = [&](const char *name, const QString &caption, QRect geometry) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(geometry);
        b->setFont(smallFont);
        b->setAutoDefault(false);
        return b;
    };
    auto option = [&](const char *name, const QString &caption, QRect geometry) {
        auto *o = new QRadioButton(caption, this);
        o->setObjectName(QLatin1String(name));
        o->setGeometry(geometry);
        o->setFont(smallFont);
        o->setPalette(blackText);
        // Buttons paint the Button role by default; these sit on the window's orange.
        o->setBackgroundRole(QPalette::Window);
        o->setAutoFillBackground(true);
        return o;
    };
    auto lamp = [&](const char *name, QRect geometry, QColor back, QColor fill) {
        auto *s = new Lamp(this);
        s->setObjectName(QLatin1String(name));
        s->setGeometry(geometry);
        s->setBackColor(back);
        s->setFillColor(fill);
        return s;
    };

    Label12 = label("Label12", QStringLiteral("Dati ricevuti"), twips::rect(4080, 120, 1212, 252),
                    smallFont);
    Text9 = field("Text9", twips::rect(240, 480, 8772, 288));
    // The receive text grows past the platform's default limit; cutting it would lose data.
    Text9->setMaxLength(std::numeric_limits<int>::max());
    // It changes at every read: a screen reader hears of it only while the operator is on it.
    Text9->setTellsChangesUnfocused(false);

    // Left edges of the four columns. Reading 6 (i = 5) falls in column 5 % 4 = 1 of the second
    // row: its label starts at 2400 and, 612 wide, ends at 3012, before its field at 3120; both
    // have their top at 1560.
    const std::array<int, 4> columnLabels{120, 2400, 5040, 7320};
    const std::array<int, 4> columnFields{840, 3120, 5760, 8040};
    std::array<QLabel *, 8> dataLabels{};
    std::array<TextField *, 8> fields{};
    for (int i = 0; i < 8; ++i) {
        const int top = i < 4 ? 960 : 1560;
        const QByteArray labelName = "Label" + QByteArray::number(i + 1);
        const QByteArray fieldName = "Text" + QByteArray::number(i + 1);
        dataLabels[i] = label(labelName.constData(), QStringLiteral("Dato %1").arg(i + 1),
                              twips::rect(columnLabels[i % 4], top, 612, 252), smallFont);
        fields[i] = field(fieldName.constData(), twips::rect(columnFields[i % 4], top, 732, 288));
    }
    // The arrays are unpacked by position, so the members must stand in the order of their
    // numbers; a swap would give a member another one's control, and readings() would pass the
    // error on.
    std::tie(Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8) =
        std::tuple_cat(dataLabels);
    std::tie(Text1, Text2, Text3, Text4, Text5, Text6, Text7, Text8) = std::tuple_cat(fields);

    Command1 = button("Command1", QStringLiteral("Blocca  la ricezione"),
                      twips::rect(480, 2280, 1572, 492));
    Shape1 = lamp("Shape1", twips::rect(2760, 2160, 732, 732), red, green);
    // A new lamp has both switches off. With the back opaque the port lamp starts red, "chiusa",
    // until its fill goes solid and green takes over.
    Shape1->setBackOpaque(true);
    Shape1->setMeaning(Lamp::Meaning::Port);
    Shape1->setAccessibleName(QStringLiteral("Porta seriale"));
    Command2 =
        button("Command2", QStringLiteral("Ricevi i dati"), twips::rect(4320, 2280, 1572, 492));
    Command3 = button("Command3", QStringLiteral("Esci"), twips::rect(7200, 2280, 1572, 492));

    Label9 = label("Label9", QStringLiteral("N° caratteri entrati"),
                   twips::rect(360, 3240, 1452, 252), smallFont);
    Text10 = field("Text10", twips::rect(2040, 3240, 372, 288));
    Text10->setTellsChangesUnfocused(false);
    Label10 = label("Label10", QStringLiteral("Carattere di controllo errato"),
                    twips::rect(2520, 3240, 1572, 372), smallFont);
    Label10->setWordWrap(true);
    Text11 = field("Text11", twips::rect(4200, 3240, 372, 288));
    Label11 = label("Label11", QStringLiteral("Porta seriale del PC"),
                    twips::rect(960, 3720, 1692, 252), smallFont);
    Label21 =
        label("Label21", QStringLiteral("Allarmi"), twips::rect(4680, 3720, 2172, 372), font());
    Option1 = option("Option1", QStringLiteral("COM 1"), twips::rect(1080, 3960, 972, 372));
    Option2 = option("Option2", QStringLiteral("COM 2"), twips::rect(1080, 4440, 972, 372));
    // Radio buttons under the same parent exclude each other, so checking one here means a port is
    // chosen from the start.
    Option1->setChecked(true);

    std::array<QLabel *, 8> numbers{};
    std::array<Lamp *, 8> alarms{};
    for (int i = 0; i < 8; ++i) {
        // The lamps stand 840 twips apart: the eighth (i = 7) starts at 2640 + 5880 = 8520 and
        // ends at 8772, inside the window's 9180. It becomes Shape10, its number Label20.
        const int left = 2640 + 840 * i;
        const QByteArray labelName = "Label" + QByteArray::number(13 + i);
        const QByteArray lampName = "Shape" + QByteArray::number(3 + i);
        numbers[i] = label(labelName.constData(), QString::number(i + 1),
                           twips::rect(left, 4080, 252, 252), layoutFont(9.6, true));
        numbers[i]->setPalette(blackText);
        alarms[i] = lamp(lampName.constData(), twips::rect(left, 4440, 252, 252), blue, red);
        alarms[i]->setMeaning(Lamp::Meaning::Alarm);
        alarms[i]->setAccessibleName(QStringLiteral("Allarme %1").arg(i + 1));
        // The first lamp's outline stays black. The others hold an invalid colour, which the lamp
        // resolves to the palette's window-text colour at each paint, so they follow a change of
        // palette.
        if (i == 0)
            alarms[i]->setOutlineColor(QColor(Qt::black));
        else
            alarms[i]->setOutlineFollowsWindowText();
    }
    std::tie(Label13, Label14, Label15, Label16, Label17, Label18, Label19, Label20) =
        std::tuple_cat(numbers);
    std::tie(Shape3, Shape4, Shape5, Shape6, Shape7, Shape8, Shape9, Shape10) =
        std::tuple_cat(alarms);

    // Each field is called what its label says: through the buddy, a screen reader names it.
    for (int i = 0; i < 8; ++i)
        dataLabels[i]->setBuddy(fields[i]);
    Label12->setBuddy(Text9);
    Label9->setBuddy(Text10);
    Label10->setBuddy(Text11);

    // Left alone, Tab would follow the order of creation and begin with Text9. Each call puts its
    // second widget right after its first, so the pairs are linked from the front of the chain to
    // its end.
    const std::array<QWidget *, 15> tabChain{Text1,    Text2,    Text3,  Text4,  Text5,
                                             Text6,    Text7,    Text8,  Text9,  Command1,
                                             Command2, Command3, Text10, Text11, Option1};
    for (size_t i = 0; i + 1 < tabChain.size(); ++i)
        setTabOrder(tabChain[i], tabChain[i + 1]);
    setTabOrder(Option1, Option2);
}

std::array<TextField *, 8> Form1::readings() const
{
    return {Text1, Text2, Text3, Text4, Text5, Text6, Text7, Text8};
}

// Element i is alarm i + 1, the number its label shows; the window keeps ownership of the lamps.
std::array<Lamp *, 8> Form1::alarmLamps() const
{
    return {Shape3, Shape4, Shape5, Shape6, Shape7, Shape8, Shape9, Shape10};
}
