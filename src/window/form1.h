#pragma once

#include "serial/serial_link.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class Lamp;

// The receiver's one window. Its controls are the program's state: the handlers read and write
// them directly, and keep only the pass counter T beside them.
class Form1 final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint16 T READ T WRITE setT)

public:
    // Shows one failure message to the operator.
    using Reporter = std::function<void(const QString &message)>;

    // Without a link the window drives the real serial port; without a reporter failures go to a
    // message box.
    explicit Form1(std::unique_ptr<SerialLink> link = nullptr, Reporter reporter = {},
                   QWidget *parent = nullptr);
    ~Form1() override;

    // The receive loop's pass counter, shared by every run of the loop.
    qint16 T() const { return T_; }
    void setT(qint16 value) { T_ = value; }

    // Ends the program: every wait and run unwinds without handling another event, and the
    // application's event loop returns `code`. Only the first call counts.
    void endProgram(int code);
    bool isEnding() const { return ending_; }
    int exitCode() const { return exitCode_; }

    // A failure of the link: tell the operator once, then end with status 1.
    void linkFailed(const LinkFailure &failure);

    std::array<QLineEdit *, 8> dataFields() const;
    std::array<Lamp *, 8> alarmLamps() const;

    // Data fields 1 to 8; the received data, the read count and the control character.
    QLineEdit *Text1, *Text2, *Text3, *Text4, *Text5, *Text6, *Text7, *Text8;
    QLineEdit *Text9, *Text10, *Text11;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QLabel *Label9, *Label10, *Label11, *Label12;
    QLabel *Label13, *Label14, *Label15, *Label16, *Label17, *Label18, *Label19, *Label20;
    QLabel *Label21;
    // "Blocca  la ricezione", "Ricevi i dati", "Esci".
    QPushButton *Command1, *Command2, *Command3;
    // "COM 1", "COM 2".
    QRadioButton *Option1, *Option2;
    // The port lamp and alarm lamps 1 to 8.
    Lamp *Shape1;
    Lamp *Shape3, *Shape4, *Shape5, *Shape6, *Shape7, *Shape8, *Shape9, *Shape10;
    // The serial control.
    SerialLink *MSComm1;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void connectHandlers();

    std::unique_ptr<SerialLink> link_;
    Reporter reporter_;
    std::unique_ptr<QObject> eventBlocker_;
    qint16 T_ = 0;
    bool ending_ = false;
    bool reporting_ = false;
    int exitCode_ = 0;
};
