#pragma once

// The window layer: the receiver's one window and its controls (text fields, lamps, twips
// geometry). It builds and lays out the controls and exposes them; what a click does, and
// everything about the serial port, belongs to the application layer above it.

#include "window/text_field.h"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;
class QRadioButton;
class Lamp;

// Every control keeps its layout name as member and objectName; the accessors name its role.
//
//   role              layout name
//   receivedData      Text9      the received characters, newest first
//   readCount         Text10     reads since the last decode
//   wrongLetter       Text11     the check letter found wrong
//   readings[0..7]    Text1..8   data fields 1 to 8
//   portLamp          Shape1     red closed, green open
//   alarmLamps[0..7]  Shape3..10 alarm lamps 1 to 8
//   stopButton        Command1   "Blocca  la ricezione"
//   receiveButton     Command2   "Ricevi i dati"
//   exitButton        Command3   "Esci"
//   portOption(1, 2)  Option1, Option2  "COM 1", "COM 2"
class Form1 final : public QWidget {
    Q_OBJECT

public:
    explicit Form1(QWidget *parent = nullptr);

    TextField *receivedData() const { return Text9; }
    TextField *readCount() const { return Text10; }
    TextField *wrongLetter() const { return Text11; }
    std::array<TextField *, 8> readings() const;
    Lamp *portLamp() const { return Shape1; }
    std::array<Lamp *, 8> alarmLamps() const;
    QPushButton *stopButton() const { return Command1; }
    QPushButton *receiveButton() const { return Command2; }
    QPushButton *exitButton() const { return Command3; }
    // The option button of port 1 or 2.
    QRadioButton *portOption(int commPort) const { return commPort == 2 ? Option2 : Option1; }

    TextField *Text1{}, *Text2{}, *Text3{}, *Text4{}, *Text5{}, *Text6{}, *Text7{}, *Text8{};
    TextField *Text9{}, *Text10{}, *Text11{};
    QLabel *Label1{}, *Label2{}, *Label3{}, *Label4{}, *Label5{}, *Label6{}, *Label7{}, *Label8{};
    QLabel *Label9{}, *Label10{}, *Label11{}, *Label12{};
    QLabel *Label13{}, *Label14{}, *Label15{}, *Label16{}, *Label17{}, *Label18{}, *Label19{},
        *Label20{};
    QLabel *Label21{};
    QPushButton *Command1{}, *Command2{}, *Command3{};
    QRadioButton *Option1{}, *Option2{};
    Lamp *Shape1{};
    Lamp *Shape3{}, *Shape4{}, *Shape5{}, *Shape6{}, *Shape7{}, *Shape8{}, *Shape9{}, *Shape10{};

private:
    void buildControls();
};

// The layout's face is "MS Sans Serif". Where it is missing (every Linux) a free sans with
// Arial's metrics takes its place, process-wide: close enough in width that every caption fits
// its box as laid out, and that the long label still breaks onto its second line. Call once
// before the window is built.
void substituteLayoutFont();
