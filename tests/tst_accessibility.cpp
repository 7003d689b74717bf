// The window as a screen reader meets it, through Qt's accessibility interfaces: what each
// control is called, what it holds and what state it is in, in words.

#include "window/form1.h"
#include "window/lamp.h"
#include "window/text_field.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <memory>

namespace {

QAccessibleInterface *accessibleOf(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qWarning() << "no accessible interface for" << object;
    return iface;
}

QString accessibleText(QObject *object, QAccessible::Text which)
{
    QAccessibleInterface *iface = accessibleOf(object);
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

// How many of the image's pixels lean clearly towards one of the primaries (0 red, 1 green,
// 2 blue): the glyphs drawn in that colour, antialiased edges and all. The field's frame and
// base are greys and white.
int inkPixels(const QImage &image, int primary)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int channels[3] = {c.red(), c.green(), c.blue()};
            const int others = qMax(channels[(primary + 1) % 3], channels[(primary + 2) % 3]);
            n += channels[primary] - others > 40;
        }
    return n;
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void outdatedFieldShowsAndSaysSo_data();
    void outdatedFieldShowsAndSaysSo();
    void lampNoteFollowsTheWords();
};

void AccessibilityTest::initTestCase()
{
    substituteLayoutFont();
}

void AccessibilityTest::outdatedFieldShowsAndSaysSo_data()
{
    QTest::addColumn<bool>("edited");
    // Not focused, the field draws its text itself; focused, its editor does.
    QTest::newRow("drawn by the field") << false;
    QTest::newRow("while edited") << true;
}

void AccessibilityTest::outdatedFieldShowsAndSaysSo()
{
    QFETCH(bool, edited);
    // Text red while current, green while outdated: colours nothing else on the field has.
    const QColor current(200, 0, 0);
    const QColor stale(0, 160, 0);
    const int red = 0, green = 1;
    QWidget window;
    window.resize(120, 40);
    window.setFocusPolicy(Qt::StrongFocus);
    auto *field = new TextField(&window);
    field->setGeometry(10, 10, 100, 20);
    QPalette p = field->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Active, QPalette::Text, current);
    p.setColor(QPalette::Inactive, QPalette::Text, current);
    p.setColor(QPalette::Disabled, QPalette::Text, stale);
    field->setPalette(p);
    field->setText(QStringLiteral("88.8"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (edited)
        field->setFocus();
    else
        window.setFocus();
    QCOMPARE(field->isEditing(), edited);
    auto shot = [&] {
        return window.grab(field->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    };

    QCOMPARE(inkPixels(shot(), green), 0);
    QVERIFY(inkPixels(shot(), red) > 10);
    QCOMPARE(accessibleText(field, QAccessible::Description), QString());

    field->setOutdated(true);
    QVERIFY(field->isOutdated());
    QTRY_VERIFY(inkPixels(shot(), green) > 10);
    QCOMPARE(inkPixels(shot(), red), 0);
    QCOMPARE(accessibleText(field, QAccessible::Description),
             QStringLiteral("Valore non aggiornato"));
    // Only its look says it: the operator can still edit it.
    QVERIFY(field->isEnabled());
    QVERIFY(!field->isReadOnly());
    field->setCursorPosition(0);
    QTest::keyClicks(field, QStringLiteral("1"));
    QCOMPARE(field->text(), QStringLiteral("188.8"));
    QVERIFY(field->isOutdated());

    field->setOutdated(false);
    QTRY_COMPARE(inkPixels(shot(), green), 0);
    QVERIFY(inkPixels(shot(), red) > 10);
    QCOMPARE(accessibleText(field, QAccessible::Description), QString());
}

void AccessibilityTest::lampNoteFollowsTheWords()
{
    Form1 form;
    Lamp *port = form.portLamp();
    const QString note = QStringLiteral("Nessuna trama decodificata dalle 14:02:11");
    const QString dash = QStringLiteral(" \u2014 ");

    port->setFillSolid(true);
    port->setNote(note);
    QCOMPARE(port->note(), note);
    QCOMPARE(port->toolTip(), QStringLiteral("aperta") + dash + note);
    QCOMPARE(accessibleText(port, QAccessible::Description), port->toolTip());

    // The words follow the state under the note.
    port->setFillSolid(false);
    QCOMPARE(port->toolTip(), QStringLiteral("chiusa") + dash + note);
    QCOMPARE(accessibleText(port, QAccessible::Description), port->toolTip());

    port->setNote(QString());
    QCOMPARE(port->toolTip(), QStringLiteral("chiusa"));
    QCOMPARE(accessibleText(port, QAccessible::Description), QStringLiteral("chiusa"));

    Lamp *alarm = form.alarmLamps()[4];
    alarm->setNote(note);
    QCOMPARE(alarm->toolTip(), QStringLiteral("spenta") + dash + note);
    QCOMPARE(accessibleText(alarm, QAccessible::Description), alarm->toolTip());
}

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
