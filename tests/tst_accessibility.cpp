// The window as a screen reader meets it, through Qt's accessibility interfaces: what each
// control is called, what it holds and what state it is in, in words.

#include "receiver_fixture.h"

#include "acquisition/frame_encoder.h"
#include "app/receive_run.h"
#include "window/form1.h"
#include "window/lamp.h"
#include "window/paint_pacer.h"
#include "window/text_field.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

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

// One accessibility event as a test reads it back.
struct Heard {
    QAccessible::Event type;
    QObject *object;
    int position;
    QString removed;
    QString inserted;
};

std::vector<Heard> heard;

void hear(QAccessibleEvent *event)
{
    Heard h{event->type(), event->object(), -1, QString(), QString()};
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        h.position = e->changePosition();
        h.inserted = e->textInserted();
        break;
    }
    case QAccessible::TextRemoved: {
        const auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        h.position = e->changePosition();
        h.removed = e->textRemoved();
        break;
    }
    case QAccessible::TextUpdated: {
        const auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        h.position = e->changePosition();
        h.removed = e->textRemoved();
        h.inserted = e->textInserted();
        break;
    }
    default:
        break;
    }
    heard.push_back(h);
}

// Stands in for an assistive technology for as long as it lives: the platform reports one
// listening, and every accessibility event is kept in `heard` instead of going anywhere.
struct Listener {
    explicit Listener(bool listening = true)
    {
        heard.clear();
        previous = QAccessible::installUpdateHandler(hear);
        QAccessible::setActive(listening);
    }
    ~Listener()
    {
        QAccessible::setActive(QAccessible::isActive());
        QAccessible::installUpdateHandler(previous);
        heard.clear();
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    static int count(QObject *object, std::initializer_list<QAccessible::Event> types)
    {
        int n = 0;
        for (const Heard &h : heard)
            n += h.object == object && std::find(types.begin(), types.end(), h.type) != types.end();
        return n;
    }
    static std::vector<Heard> of(QObject *object, std::initializer_list<QAccessible::Event> types)
    {
        std::vector<Heard> found;
        for (const Heard &h : heard)
            if (h.object == object && std::find(types.begin(), types.end(), h.type) != types.end())
                found.push_back(h);
        return found;
    }

    QAccessible::UpdateHandler previous = nullptr;
};

const std::initializer_list<QAccessible::Event> textEvents{
    QAccessible::TextInserted, QAccessible::TextRemoved, QAccessible::TextUpdated,
    QAccessible::ValueChanged};

// A pixel in a window's corner that nothing but the shared paint pace asks to paint. The pace
// paints every widget due at a frame in one pass over the window, so the probe's paint after a
// request is the frame that followed it: whatever of the window was due by then is painted, and
// its fields have told what they had to tell.
struct FrameProbe : QObject {
    explicit FrameProbe(QWidget *window) : probe(new QWidget(window))
    {
        probe->setGeometry(0, 0, 1, 1);
        probe->show();
        probe->installEventFilter(this);
    }
    ~FrameProbe() override { delete probe; }
    FrameProbe(const FrameProbe &) = delete;
    FrameProbe &operator=(const FrameProbe &) = delete;

    // Waits for the frame that follows whatever the test did so far.
    [[nodiscard]] bool nextFrame()
    {
        const int before = paints;
        PaintPacer::instance().schedule(probe);
        return QTest::qWaitFor([&] { return paints > before; }, 5000);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }

    QWidget *probe;
    int paints = 0;
};

// Counts the paints of every text field of a window.
struct FieldPaints : QObject {
    explicit FieldPaints(QWidget *window)
    {
        for (TextField *field : window->findChildren<TextField *>())
            field->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

// The window shown and active, no field being edited unless a test focuses one.
struct ShownForm {
    ShownForm()
    {
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qWarning("window not exposed");
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form))
            qWarning("window not active");
        form.Command2->setFocus();
        // The paints of the showing (its exposure, its activation, what they left due) are
        // over before a test counts: a frame goes by in which no field paints.
        FieldPaints fields(&form);
        for (int frame = 0;; ++frame) {
            fields.paints = 0;
            if (frame == 20 || !probe.nextFrame()) {
                qWarning("the paints of the showing do not end");
                break;
            }
            if (fields.paints == 0)
                break;
        }
    }
    Form1 form;
    FrameProbe probe{&form};
};

QString wordsOf(Lamp *lamp)
{
    return accessibleText(lamp, QAccessible::Description);
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fieldSaysWhatItShows_data();
    void fieldSaysWhatItShows();
    void fieldPlacesItsCharacters();
    void fieldNamesComeFromTheirLabels_data();
    void fieldNamesComeFromTheirLabels();
    void focusIsToldFromTheField_data();
    void focusIsToldFromTheField();
    void onlyFocusedAndDecodedFieldsTell_data();
    void onlyFocusedAndDecodedFieldsTell();
    void aReceptionTellsTheReadingsOnly();
    void textEventsFollowThePaints_data();
    void textEventsFollowThePaints();
    void nobodyListeningHearsNothing();
    void lampNamesAndWordsAtStart();
    void lampWordsAfterDecodes();
    void lampTellsOnlyWhereADecodeLeftIt();
    void lampSpeaksUnfocused();
    void outdatedFieldShowsAndSaysSo_data();
    void outdatedFieldShowsAndSaysSo();
    void lampNoteFollowsTheWords();
};

void AccessibilityTest::initTestCase()
{
    substituteLayoutFont();
    // Events reach anyone, a test's handler too, only through a platform that has an
    // accessibility bridge, and once that bridge is on its bus.
    if (qEnvironmentVariableIsSet("RICEVITORE_A11Y_BUS")) {
        Form1 first;
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    }
}

// Events need the accessibility bus: run through tests/a11y/run-with-a11y-bus.sh, as ctest does.
#define REQUIRE_EVENTS()                                                                           \
    do {                                                                                           \
        if (!QAccessible::isActive())                                                              \
            QSKIP("no accessibility bridge: run through tests/a11y/run-with-a11y-bus.sh");         \
    } while (false)

void AccessibilityTest::fieldSaysWhatItShows_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("set");     // set by the program
    QTest::addColumn<QString>("chunk");   // then put in front by the program
    QTest::addColumn<QString>("typed");   // then typed by the operator at the start
    QTest::addColumn<bool>("focused");    // typed into the focused field (its editor)
    QTest::addColumn<QString>("shown");

    QTest::newRow("a reading") << "Text1" << "39,2" << "" << "" << false << "39,2";
    QTest::newRow("received data, prepended") << "Text9" << "b#nA" << "x\x01y" << "" << false << "x\x01yb#nA";
    QTest::newRow("the read count") << "Text10" << "36" << "" << "" << false << "36";
    QTest::newRow("the wrong letter") << "Text11" << "z" << "" << "" << false << "z";
    QTest::newRow("typed into the focused field") << "Text2" << "9,8" << "" << "1" << true << "19,8";
    QTest::newRow("prepended while edited") << "Text9" << "cd" << "ab" << "Q" << true << "Qabcd";
    QTest::newRow("typed without the focus") << "Text3" << "5,0" << "" << "2" << false << "25,0";
    QTest::newRow("cleared") << "Text4" << "" << "" << "" << false << "";
    // clang-format on
}

void AccessibilityTest::fieldSaysWhatItShows()
{
    QFETCH(QString, field);
    QFETCH(QString, set);
    QFETCH(QString, chunk);
    QFETCH(QString, typed);
    QFETCH(bool, focused);
    QFETCH(QString, shown);

    ShownForm w;
    auto *f = w.form.findChild<TextField *>(field);
    QVERIFY(f);
    f->setText(QStringLiteral("old"));
    f->setText(set);
    f->prepend(chunk);
    if (focused) {
        f->setFocus();
        QVERIFY(f->isEditing());
    }
    f->setCursorPosition(0);
    QTest::keyClicks(focused ? QApplication::focusWidget() : static_cast<QWidget *>(f), typed);
    QCOMPARE(f->text(), shown);

    QAccessibleInterface *iface = accessibleOf(f);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().editable);
    QCOMPARE(iface->text(QAccessible::Value), shown);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QVERIFY(iface->editableTextInterface());
    QCOMPARE(text->characterCount(), int(shown.size()));
    QCOMPARE(text->text(0, text->characterCount()), shown);
    QCOMPARE(text->text(1, 3), shown.mid(1, 2));
    QCOMPARE(text->cursorPosition(), f->cursorPosition());
    QCOMPARE(text->cursorPosition(), int(typed.size()));
    // The editor is a part of the field, not a second text beside it.
    QCOMPARE(iface->childCount(), 0);
}

// A reader's pointer and a magnifier find each character where it is drawn.
void AccessibilityTest::fieldPlacesItsCharacters()
{
    ShownForm w;
    TextField *reading = w.form.Text1;
    reading->setText(QStringLiteral("39,2"));
    QAccessibleTextInterface *text = accessibleOf(reading)->textInterface();
    const QRect field(reading->mapToGlobal(QPoint()), reading->size());
    int lastRight = field.left();
    for (int i = 0; i < 4; ++i) {
        const QRect r = text->characterRect(i);
        QVERIFY2(field.contains(r), qPrintable(QString::number(i)));
        QVERIFY(r.left() >= lastRight - 1); // left to right, one after the other
        lastRight = r.right();
        QCOMPARE(text->offsetAtPoint(r.center()), i);
    }
    // Right-aligned: the last character ends near the field's right edge, not at its left.
    QVERIFY(lastRight > field.center().x());
    QCOMPARE(text->characterRect(4), QRect());
    QCOMPARE(text->offsetAtPoint(field.topLeft() - QPoint(5, 5)), -1);

    // The received data shows from its newest character; what lies past the edge has no place.
    TextField *received = w.form.Text9;
    received->setText(QString(3000, u'7'));
    received->setCursorPosition(0);
    QAccessibleTextInterface *long_ = accessibleOf(received)->textInterface();
    const QRect first = long_->characterRect(0);
    QVERIFY(!first.isEmpty());
    QVERIFY(first.left() - received->mapToGlobal(QPoint()).x() < 10);
    QCOMPARE(long_->characterRect(2999), QRect());
}

void AccessibilityTest::fieldNamesComeFromTheirLabels_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("name");
    for (int n = 1; n <= 8; ++n)
        QTest::addRow("data field %d", n)
            << QStringLiteral("Text%1").arg(n) << QStringLiteral("Label%1").arg(n)
            << QStringLiteral("Dato %1").arg(n);
    QTest::newRow("received data") << "Text9"
                                   << "Label12"
                                   << "Dati ricevuti";
    QTest::newRow("read count") << "Text10"
                                << "Label9"
                                << "N° caratteri entrati";
    QTest::newRow("control character") << "Text11"
                                       << "Label10"
                                       << "Carattere di controllo errato";
}

void AccessibilityTest::fieldNamesComeFromTheirLabels()
{
    QFETCH(QString, field);
    QFETCH(QString, label);
    QFETCH(QString, name);

    ShownForm w;
    auto *f = w.form.findChild<TextField *>(field);
    auto *l = w.form.findChild<QLabel *>(label);
    QVERIFY(f);
    QVERIFY(l);
    QCOMPARE(l->buddy(), f);
    QCOMPARE(accessibleText(f, QAccessible::Name), name);
    // The label is told as the field's label, too.
    bool labelled = false;
    for (const auto &[other, relation] : accessibleOf(f)->relations(QAccessible::Label))
        labelled |= other->object() == l;
    QVERIFY(labelled);

    // Focused, the field itself has the focus: a screen reader meets it there, in the window's
    // tree, under the same name.
    f->setText(QStringLiteral("12,5"));
    f->setFocus();
    QVERIFY(f->isEditing());
    QCOMPARE(QApplication::focusWidget(), f);
    QAccessibleInterface *iface = accessibleOf(f);
    QVERIFY(iface->state().focused);
    QCOMPARE(iface->parent()->object(), &w.form);
    QVERIFY(iface->parent()->indexOfChild(iface) >= 0);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("12,5"));
}

void AccessibilityTest::focusIsToldFromTheField_data()
{
    QTest::addColumn<QString>("from");  // the control focused first
    QTest::addColumn<int>("how");       // Qt::Key_Tab, Qt::Key_Backtab, or 0 for a click
    QTest::addColumn<QString>("field"); // where the focus lands
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allSelected"); // a Tab onto a field selects its text, a click does not
    QTest::newRow("Tab onto Dato 1") << "Option1" << int(Qt::Key_Tab) << "Text1"
                                     << "Dato 1" << true;
    QTest::newRow("Tab onto Dato 2") << "Text1" << int(Qt::Key_Tab) << "Text2"
                                     << "Dato 2" << true;
    QTest::newRow("back-tab onto Dati ricevuti") << "Command1" << int(Qt::Key_Backtab) << "Text9"
                                                 << "Dati ricevuti" << true;
    QTest::newRow("click on Dato 5") << "Command2" << 0 << "Text5"
                                     << "Dato 5" << false;
}

// Wherever the focus comes from, a screen reader is told it from the field's own object: the
// one in the window's tree, named by its label, holding the field's text; never from the
// editor inside, which is in no tree (a screen reader drops such an object as a zombie).
void AccessibilityTest::focusIsToldFromTheField()
{
    REQUIRE_EVENTS();
    QFETCH(QString, from);
    QFETCH(int, how);
    QFETCH(QString, field);
    QFETCH(QString, name);
    QFETCH(bool, allSelected);

    ShownForm w;
    auto *start = w.form.findChild<QWidget *>(from);
    auto *f = w.form.findChild<TextField *>(field);
    QVERIFY(start);
    QVERIFY(f);
    f->setText(QStringLiteral("39,2"));
    start->setFocus();
    QVERIFY(w.probe.nextFrame());
    Listener listener;
    if (how != 0)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(how));
    else
        QTest::mouseClick(f, Qt::LeftButton, {}, f->rect().center());
    QCOMPARE(QApplication::focusWidget(), f);

    std::vector<QObject *> focused;
    for (const Heard &h : heard)
        if (h.type == QAccessible::Focus)
            focused.push_back(h.object);
    QCOMPARE(focused.size(), size_t(1));
    QCOMPARE(focused[0], f);
    QAccessibleInterface *iface = accessibleOf(focused[0]);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("39,2"));
    QVERIFY(iface->state().focused);
    QVERIFY(iface->state().focusable);
    QAccessibleInterface *parent = iface->parent();
    QVERIFY(parent);
    QCOMPARE(parent->object(), &w.form);
    const int index = parent->indexOfChild(iface);
    QVERIFY(index >= 0);
    QCOMPARE(parent->child(index), iface);

    // What the Tab selected is the field's selection, and told from the field once the editor
    // has painted it.
    QAccessibleTextInterface *text = iface->textInterface();
    int selStart = -1, selEnd = -1;
    QCOMPARE(text->selectionCount(), allSelected ? 1 : 0);
    if (allSelected) {
        text->selection(0, &selStart, &selEnd);
        QCOMPARE(selStart, 0);
        QCOMPARE(selEnd, 4);
        QTRY_VERIFY(Listener::count(f, {QAccessible::TextSelectionChanged}) >= 1);
    }
    // The editor is no object of its own to a screen reader: nothing it does is told as its.
    QVERIFY(w.probe.nextFrame());
    for (const Heard &h : heard)
        QVERIFY2(!qobject_cast<QLineEdit *>(h.object) || h.type != QAccessible::Focus,
                 qPrintable(QString::number(int(h.type), 16)));

    // Leaving it is told from the field too.
    heard.clear();
    w.form.Command2->setFocus();
    QVERIFY(!accessibleOf(f)->state().focused);
    QCOMPARE(Listener::count(w.form.Command2, {QAccessible::Focus}), 1);
}

void AccessibilityTest::textEventsFollowThePaints_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("changes"); // "+x" puts x in front, anything else is set
    QTest::addColumn<int>("type");            // the one event told, or 0 for none
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("inserted");

    QStringList reads;
    for (int i = 0; i < 30; ++i)
        reads << QStringLiteral("+%1").arg(i % 10);
    QTest::newRow("thirty reads in one frame") << "A#" << reads << int(QAccessible::TextInserted) << 0 << "" << "987654321098765432109876543210";
    QTest::newRow("a new reading") << "39,2" << QStringList{"39,3", "40,1"} << int(QAccessible::TextUpdated) << 0 << "39,2" << "40,1";
    QTest::newRow("one digit changed") << "39,2" << QStringList{"39,7"} << int(QAccessible::TextUpdated) << 3 << "2" << "7";
    QTest::newRow("cleared") << "A#bc" << QStringList{"x", ""} << int(QAccessible::TextRemoved) << 0 << "A#bc" << "";
    QTest::newRow("changed and changed back") << "36" << QStringList{"1", "2", "36"} << 0 << 0 << "" << "";
    // clang-format on
}

// However many changes a frame gathers, an assistive technology hears of them once, when the
// field paints them, and as the one change from what it last heard.
void AccessibilityTest::textEventsFollowThePaints()
{
    REQUIRE_EVENTS();
    QFETCH(QString, before);
    QFETCH(QStringList, changes);
    QFETCH(int, type);
    QFETCH(int, position);
    QFETCH(QString, removed);
    QFETCH(QString, inserted);

    ShownForm w;
    // A reading: a field that tells its changes unfocused.
    TextField *f = w.form.Text1;
    Listener listener;
    f->setText(before);
    f->repaint();
    QCOMPARE(Listener::count(f, textEvents), 1);
    heard.clear();

    for (const QString &change : changes) {
        if (change.startsWith(u'+'))
            f->prepend(change.mid(1));
        else
            f->setText(change);
        f->setCursorPosition(0);
    }
    // Nothing is told before the paint: every change waits for it.
    QCOMPARE(Listener::count(f, textEvents), 0);
    f->repaint();
    const std::vector<Heard> told = Listener::of(f, textEvents);
    if (type == 0) {
        QCOMPARE(told.size(), size_t(0));
    } else {
        QCOMPARE(told.size(), size_t(1));
        QCOMPARE(int(told[0].type), type);
        QCOMPARE(told[0].position, position);
        QCOMPARE(told[0].removed, removed);
        QCOMPARE(told[0].inserted, inserted);
    }
    // A paint with nothing new tells nothing.
    f->repaint();
    QCOMPARE(Listener::of(f, textEvents).size(), told.size());

    // Through the shared pace as the receive loop drives it: one paint, one event.
    heard.clear();
    int paints = 0;
    struct PaintCount : QObject {
        int *paints;
        explicit PaintCount(int *p) : paints(p) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            *paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter(&paints);
    f->installEventFilter(&counter);
    for (int i = 0; i < 10; ++i) {
        f->prepend(QStringLiteral("k"));
        QCoreApplication::processEvents();
    }
    // The last change is painted, and told, at the latest with the frame that follows it.
    QVERIFY(w.probe.nextFrame());
    QVERIFY(paints >= 1);
    QVERIFY(Listener::count(f, textEvents) >= 1);
    QVERIFY2(Listener::count(f, textEvents) <= paints,
             qPrintable(QStringLiteral("%1 events, %2 paints")
                            .arg(Listener::count(f, textEvents))
                            .arg(paints)));
    QString told10;
    for (const Heard &h : Listener::of(f, textEvents))
        told10 = h.inserted + told10;
    QCOMPARE(told10, QString(10, u'k'));
}

void AccessibilityTest::onlyFocusedAndDecodedFieldsTell_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("told");
    QTest::newRow("received data, unfocused") << "Text9" << false << false;
    QTest::newRow("read count, unfocused") << "Text10" << false << false;
    QTest::newRow("a reading, unfocused") << "Text1" << false << true;
    QTest::newRow("the wrong letter, unfocused") << "Text11" << false << true;
    QTest::newRow("received data, focused") << "Text9" << true << true;
    QTest::newRow("read count, focused") << "Text10" << true << true;
}

// The received data and the read count change at every read: a screen reader hears of them
// only while the operator is on them, and then of each change since it met the focus. The
// readings and the wrong letter, which only decodes change, it hears of wherever the focus is.
void AccessibilityTest::onlyFocusedAndDecodedFieldsTell()
{
    REQUIRE_EVENTS();
    QFETCH(QString, field);
    QFETCH(bool, focused);
    QFETCH(bool, told);

    ShownForm w;
    auto *f = w.form.findChild<TextField *>(field);
    QVERIFY(f);
    Listener listener;
    f->setText(QStringLiteral("A#b"));
    if (focused)
        f->setFocus();
    QVERIFY(w.probe.nextFrame());
    heard.clear();

    FieldPaints paints(&w.form);
    QLineEdit *editor = f->findChild<QLineEdit *>();
    if (focused)
        editor->installEventFilter(&paints);
    f->prepend(QStringLiteral("k"));
    f->prepend(QStringLiteral("j"));
    f->setCursorPosition(0);
    QVERIFY(w.probe.nextFrame());
    QTRY_VERIFY(paints.paints >= 1); // it was painted: there was a moment to tell it
    QCOMPARE(f->text(), QStringLiteral("jkA#b"));
    const std::vector<Heard> events = Listener::of(f, textEvents);
    if (!told) {
        QCOMPARE(events.size(), size_t(0));
        return;
    }
    QTRY_COMPARE(Listener::of(f, textEvents).size(), size_t(1));
    const Heard h = Listener::of(f, textEvents)[0];
    QCOMPARE(int(h.type), int(QAccessible::TextInserted));
    QCOMPARE(h.position, 0);
    QCOMPARE(h.inserted, QStringLiteral("jk"));
    QCOMPARE(accessibleText(f, QAccessible::Value), QStringLiteral("jkA#b"));
    if (!focused)
        return;

    // The focus gone, the field is silent again; back on it, it starts from what it shows.
    w.form.Command2->setFocus();
    heard.clear();
    f->prepend(QStringLiteral("i"));
    QVERIFY(w.probe.nextFrame());
    QCOMPARE(Listener::count(f, textEvents), 0);
    f->setFocus();
    f->prepend(QStringLiteral("h"));
    QTRY_COMPARE(Listener::of(f, textEvents).size(), size_t(1));
    QCOMPARE(Listener::of(f, textEvents)[0].inserted, QStringLiteral("h"));
}

// A reception as the operator leaves it, the focus on the first reading: of all the fields, a
// screen reader hears only of the readings, once a decode, and nothing of the characters.
void AccessibilityTest::aReceptionTellsTheReadingsOnly()
{
    REQUIRE_EVENTS();
    constexpr int priming = 68;
    ReceiverFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form));
    f.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.form));
    QCOMPARE(QApplication::focusWidget(), f.form->Text1);
    FrameProbe probe(f.form);
    FrameContent first;
    first.fieldCodes = {100, 51, 128, 255, 2, 100, 200, 10};
    FrameContent later = first;
    later.fieldCodes = {101, 52, 129, 254, 3, 101, 201, 11};
    f.feedFirstThenLater(first, later, frameLength);
    Listener listener;
    int decodes = 0;
    bool framesCame = true;
    // Several characters a frame, as at the line rate: the frame paints what they changed.
    f.link->onRead = [&](int n) {
        decodes += n > priming + 1 && (n - priming - 1) % 36 == 0;
        if (n % 6 == 0)
            framesCame &= probe.nextFrame();
    };
    f.endAtRead(priming + 3 * 36 + 1);
    f.form->Command2->click();
    QVERIFY(framesCame);
    QCOMPARE(decodes, 3);

    // The characters and the read count changed at every read, the readings at the first two
    // decodes (the third left them as they were), each followed by frames.
    QCOMPARE(Listener::count(f.form->Text9, textEvents), 0);
    QCOMPARE(Listener::count(f.form->Text10, textEvents), 0);
    for (TextField *reading : f.form->readings()) {
        const int n = Listener::count(reading, textEvents);
        QVERIFY2(n >= 1 && n <= 2,
                 qPrintable(QStringLiteral("%1: %2 events").arg(reading->objectName()).arg(n)));
    }
    // Every one of them is told from the object a screen reader knows, in the window's tree.
    // (The line edit that edits the focused field tells its own changes too, as Qt's line edit
    // does, from outside the tree: a screen reader passes over those.)
    QLineEdit *focusedEditor = f.form->Text1->editor();
    for (const Heard &h : heard) {
        if (std::find(textEvents.begin(), textEvents.end(), h.type) == textEvents.end() ||
            h.object == focusedEditor)
            continue;
        QAccessibleInterface *iface = accessibleOf(h.object);
        QVERIFY(iface);
        QVERIFY2(iface->parent() && iface->parent()->indexOfChild(iface) >= 0,
                 qPrintable(h.object->objectName()));
    }
}

// With no assistive technology, the text is not kept nor compared, and no event goes out.
// One that comes later hears of changes from its first paint on.
void AccessibilityTest::nobodyListeningHearsNothing()
{
    REQUIRE_EVENTS();
    ShownForm w;
    TextField *f = w.form.Text1;
    Lamp *lamp = w.form.alarmLamps()[0];
    {
        Listener nobody(false);
        f->setText(QStringLiteral("abc"));
        f->repaint();
        f->prepend(QStringLiteral("x"));
        f->repaint();
        f->setOutdated(true);
        lamp->setFillSolid(true);
        lamp->setNote(QStringLiteral("nota"));
        QCoreApplication::processEvents();
        QCOMPARE(Listener::count(f, textEvents), 0);
        QCOMPARE(Listener::count(lamp, {QAccessible::DescriptionChanged}), 0);
        // What is asked is answered all the same.
        QCOMPARE(accessibleText(f, QAccessible::Value), QStringLiteral("xabc"));
        QCOMPARE(wordsOf(lamp), QStringLiteral("in allarme \u2014 nota"));
    }
    Listener later;
    f->prepend(QStringLiteral("y"));
    f->repaint();
    // It heard nothing before: the first paint it sees is where it starts from.
    QCOMPARE(Listener::count(f, textEvents), 0);
    f->prepend(QStringLiteral("z"));
    f->repaint();
    const std::vector<Heard> told = Listener::of(f, textEvents);
    QCOMPARE(told.size(), size_t(1));
    QCOMPARE(told[0].inserted, QStringLiteral("z"));
    QCOMPARE(accessibleText(f, QAccessible::Value), QStringLiteral("zyxabc"));
}

void AccessibilityTest::lampNamesAndWordsAtStart()
{
    Form1 form;
    // The window is one, under its title, and holds the controls.
    QAccessibleInterface *window = accessibleOf(&form);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Ricevitore 300 bit/s con allarmi"));
    QVERIFY(window->indexOfChild(accessibleOf(form.portLamp())) >= 0);
    QAccessibleInterface *port = accessibleOf(form.portLamp());
    QVERIFY(port);
    QCOMPARE(port->role(), QAccessible::Graphic);
    QCOMPARE(port->text(QAccessible::Name), QStringLiteral("Porta seriale"));
    QCOMPARE(port->text(QAccessible::Description), QStringLiteral("chiusa"));
    QCOMPARE(form.portLamp()->toolTip(), QStringLiteral("chiusa"));
    const auto alarms = form.alarmLamps();
    for (int n = 0; n < 8; ++n) {
        QAccessibleInterface *alarm = accessibleOf(alarms[n]);
        QVERIFY(alarm);
        QCOMPARE(alarm->role(), QAccessible::Graphic);
        QCOMPARE(alarm->text(QAccessible::Name), QStringLiteral("Allarme %1").arg(n + 1));
        QCOMPARE(alarm->text(QAccessible::Description), QStringLiteral("spenta"));
        QCOMPARE(alarms[n]->toolTip(), QStringLiteral("spenta"));
        QVERIFY(!alarm->state().focusable);
    }
}

// Through the receive loop and the decoder: every lamp says what the decodes made of it.
void AccessibilityTest::lampWordsAfterDecodes()
{
    constexpr int priming = 68;
    ReceiverFixture f;
    FrameContent first;
    first.alarmCodes = {'n', 'x', 'o', 'n', 'x', 'n', 'o', 'x'};
    FrameContent later = first;
    later.alarmCodes = {'x', 'o', 'n', 'o', 'n', 'x', 'o', 'x'};
    f.feedFirstThenLater(first, later, 3 * frameLength);
    QList<QStringList> atDecode;
    f.link->onRead = [&](int n) {
        if ((n - priming - 1) % 36 != 0 || n <= priming + 1)
            return;
        QStringList words{wordsOf(f.form->portLamp())};
        for (Lamp *lamp : f.form->alarmLamps()) {
            QCOMPARE(lamp->toolTip(), wordsOf(lamp));
            words << wordsOf(lamp);
        }
        atDecode << words;
    };
    f.endAtRead(priming + 3 * 36 + 1);
    f.form->Command2->click();

    const QString open = QStringLiteral("aperta"), on = QStringLiteral("in allarme"),
                  none = QStringLiteral("nessun allarme"), off = QStringLiteral("spenta");
    QCOMPARE(atDecode.size(), 3);
    // "n" lights, "x" puts out (a lamp never lit too), "o" leaves the lamp as it was.
    QCOMPARE(atDecode[0], QStringList({open, on, none, off, on, none, on, off, none}));
    QCOMPARE(atDecode[1], QStringList({open, none, none, on, on, on, none, off, none}));
    // Blinking changes the colour, not the words.
    QCOMPARE(atDecode[2], atDecode[1]);
}

// A decode sets a lamp's two switches one after the other; an assistive technology hears of
// the words they leave, once, and nothing when the words stay the same.
void AccessibilityTest::lampTellsOnlyWhereADecodeLeftIt()
{
    REQUIRE_EVENTS();
    ShownForm w;
    Form1 &form = w.form;
    Listener listener;
    const auto lamps = form.alarmLamps();
    auto decode = [&](std::array<LampAction, 8> actions) {
        heard.clear();
        DecodedFrame frame;
        frame.lamps = actions;
        applyDecodedFrame(form, frame);
        QCoreApplication::processEvents();
    };
    // Told as its description, and spoken through its notice.
    auto told = [&](int lamp) {
        const int described = Listener::count(lamps[lamp], {QAccessible::DescriptionChanged});
        auto *notice = lamps[lamp]->findChild<QWidget *>(QStringLiteral("notice"));
        const int spoken = notice ? Listener::count(notice, {QAccessible::ObjectShow}) : 0;
        return described == spoken ? described : -1;
    };
    using A = LampAction;

    decode({A::ShowFill, A::Off, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep});
    QCOMPARE(told(0), 1); // "spenta" to "in allarme"
    QCOMPARE(told(1), 1); // "spenta" to "nessun allarme", though the look stays the same
    QCOMPARE(told(2), 0);
    QCOMPARE(wordsOf(lamps[0]), QStringLiteral("in allarme"));
    QCOMPARE(wordsOf(lamps[1]), QStringLiteral("nessun allarme"));

    // Red to blue goes through "no colour" on the way: not a word of it is told.
    decode({A::ShowBack, A::Off, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep});
    QCOMPARE(told(0), 0);
    QCOMPARE(told(1), 0);
    QVERIFY(lamps[0]->backOpaque());
    decode({A::ShowFill, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep});
    QCOMPARE(told(0), 0);

    decode({A::Off, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep, A::Keep});
    QCOMPARE(told(0), 1);
    QCOMPARE(wordsOf(lamps[0]), QStringLiteral("nessun allarme"));

    // The port lamp and the note are told the same way.
    heard.clear();
    form.portLamp()->setFillSolid(true);
    form.portLamp()->setFillSolid(true);
    QCoreApplication::processEvents();
    QCOMPARE(Listener::count(form.portLamp(), {QAccessible::DescriptionChanged}), 1);
    heard.clear();
    form.portLamp()->setNote(QStringLiteral("Nessuna trama decodificata dalle 14:02:11"));
    form.portLamp()->setNote(QStringLiteral("Nessuna trama decodificata dalle 14:02:11"));
    QCoreApplication::processEvents();
    QCOMPARE(Listener::count(form.portLamp(), {QAccessible::DescriptionChanged}), 1);
}

// A lamp takes no focus, yet a screen reader speaks its change wherever the focus is: it
// speaks a notification as it shows. The notice is the lamp's child in the tree, and says
// which lamp and what it says now.
void AccessibilityTest::lampSpeaksUnfocused()
{
    REQUIRE_EVENTS();
    ShownForm w;
    Lamp *lamp = w.form.alarmLamps()[2];
    w.form.Text4->setFocus();
    Listener listener;
    lamp->setFillSolid(true);
    QTRY_COMPARE(Listener::count(lamp, {QAccessible::DescriptionChanged}), 1);
    auto *notice = lamp->findChild<QWidget *>(QStringLiteral("notice"));
    QVERIFY(notice);
    QCOMPARE(Listener::count(notice, {QAccessible::ObjectShow}), 1);
    QAccessibleInterface *said = accessibleOf(notice);
    QCOMPARE(said->role(), QAccessible::Notification);
    QCOMPARE(said->text(QAccessible::Name), QStringLiteral("Allarme 3"));
    QCOMPARE(said->text(QAccessible::Description), QStringLiteral("in allarme"));
    QVERIFY(!said->state().invisible);
    QVERIFY(!said->state().focusable);
    QAccessibleInterface *own = accessibleOf(lamp);
    QCOMPARE(said->parent(), own);
    QVERIFY(own->indexOfChild(said) >= 0);
    QVERIFY(accessibleOf(&w.form)->indexOfChild(own) >= 0);
    // The focus stayed where the operator left it.
    QCOMPARE(QApplication::focusWidget(), w.form.Text4);
    // It hides before it shows again: each change is a notification of its own.
    heard.clear();
    lamp->putOut();
    QTRY_COMPARE(Listener::count(notice, {QAccessible::ObjectShow}), 1);
    QCOMPARE(Listener::count(notice, {QAccessible::ObjectHide}), 1);
    QCOMPARE(said->text(QAccessible::Description), QStringLiteral("nessun allarme"));
    // The notice is no obstacle to the pointer: the lamp's tooltip is the lamp's.
    QVERIFY(notice->testAttribute(Qt::WA_TransparentForMouseEvents));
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

    Listener listener;
    field->setOutdated(true);
    field->setOutdated(true);
    QVERIFY(field->isOutdated());
    if (QAccessible::isActive()) // told once, however often set
        QCOMPARE(Listener::count(field, {QAccessible::DescriptionChanged}), 1);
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
