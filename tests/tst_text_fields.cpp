// The window's text field against the line edit it stands in for: the same pixels for the
// same text, the same editing, and painting only when and where it is due.

#include "window/form1.h"
#include "window/paint_pacer.h"
#include "window/text_field.h"

#include "acquisition/frame_encoder.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QColor orange(255, 128, 0);

// Where pictures of a mismatch go, for a look at what differs.
QString saveMismatch(const QString &name, const QImage &field, const QImage &edit)
{
    const QString dir = QDir::temp().filePath(QStringLiteral("ricevitore-fields"));
    QDir().mkpath(dir);
    QString base = name;
    base.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    QImage diff(field.size(), QImage::Format_RGB32);
    for (int y = 0; y < field.height(); ++y)
        for (int x = 0; x < field.width(); ++x)
            diff.setPixel(x, y,
                          field.pixel(x, y) == edit.pixel(x, y) ? qRgb(255, 255, 255)
                                                                : qRgb(255, 0, 0));
    field.save(dir + u'/' + base + QStringLiteral("-field.png"));
    edit.save(dir + u'/' + base + QStringLiteral("-lineedit.png"));
    diff.save(dir + u'/' + base + QStringLiteral("-diff.png"));
    return dir + u'/' + base;
}

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// A field and a line edit of the same size, font and alignment, one above the other on the
// window's orange, as the window has them.
struct SideBySide {
    explicit SideBySide(QSize size, QFont font = QFont())
    {
        substituteLayoutFont();
        if (font == QFont()) {
            font = QFont(QStringLiteral("MS Sans Serif"));
            font.setPointSizeF(7.8);
        }
        // The faces a field uses: neither fallback fonts nor shaping, for both.
        font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferNoShaping));
        window = std::make_unique<QWidget>();
        QPalette p = window->palette();
        p.setColor(QPalette::Window, orange);
        window->setPalette(p);
        window->setAutoFillBackground(true);
        window->resize(size.width() + 20, 2 * size.height() + 30);
        field = new TextField(window.get());
        field->setObjectName(QStringLiteral("field"));
        edit = new QLineEdit(window.get());
        edit->setObjectName(QStringLiteral("edit"));
        edit->setMaxLength(std::numeric_limits<int>::max());
        field->setMaxLength(std::numeric_limits<int>::max());
        for (QWidget *w : {static_cast<QWidget *>(field), static_cast<QWidget *>(edit)})
            w->setFont(font);
        field->setGeometry(QRect(QPoint(10, 10), size));
        edit->setGeometry(QRect(QPoint(10, 20 + size.height()), size));
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Neither has the focus unless a test gives it.
        window->setFocusPolicy(Qt::StrongFocus);
        window->setFocus();
    }

    void setAlignment(Qt::Alignment a)
    {
        field->setAlignment(a);
        edit->setAlignment(a);
    }
    void setText(const QString &text)
    {
        field->setText(text);
        edit->setText(text);
        field->setCursorPosition(0);
        edit->setCursorPosition(0);
    }
    void show()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Both as the screen would show them, with what is under them.
    QImage fieldImage() const { return shot(field->geometry()); }
    QImage editImage() const { return shot(edit->geometry()); }
    QImage shot(const QRect &r) const
    {
        return window->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<QWidget> window;
    TextField *field = nullptr;
    QLineEdit *edit = nullptr;
};

#define COMPARE_PIXELS(sides, name)                                                                \
    do {                                                                                           \
        const QImage f_ = (sides).fieldImage(), e_ = (sides).editImage();                          \
        const int n_ = differingPixels(f_, e_);                                                    \
        if (n_)                                                                                    \
            QFAIL(qPrintable(QStringLiteral("%1 pixels differ, see %2-*.png")                      \
                                 .arg(n_)                                                          \
                                 .arg(saveMismatch(name, f_, e_))));                               \
    } while (false)

QString receivedText()
{
    FrameContent content;
    content.fieldCodes = {0, 1, 2, 51, 128, 255, 10, 200};
    QByteArray stream;
    for (int i = 0; i < 17; ++i)
        stream += encodeFrame(content);
    QString text = receiveTextOf(stream + "#x");
    return text.left(579);
}

} // namespace

class TextFieldsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void looksLikeALineEdit_data();
    void looksLikeALineEdit();
    void fillingUpLooksLikeALineEdit_data();
    void fillingUpLooksLikeALineEdit();
    void everyWidthLooksLikeALineEdit_data();
    void everyWidthLooksLikeALineEdit();
    void aNewFaceMeasuresTheInkAgain_data();
    void aNewFaceMeasuresTheInkAgain();
    void controlCharactersShowAsSpaces_data();
    void controlCharactersShowAsSpaces();
    void focusedAndEditedLookLikeALineEdit();
    void standsOnWhateverIsUnderIt();
    void prependIsSetTextOfChunkAndText();
    void textIsCutAtMaxLength_data();
    void textIsCutAtMaxLength();
    void changesWaitForOneFrame();
    void steadyChangesKeepPainting();
    void unchangedTextDoesNotRepaint();
    void editingHandsTheTextOverAndBack();
    void keysReachTheTextWithoutFocus();
};

void TextFieldsTest::initTestCase()
{
    // A cursor that does not blink: a focused field looks the same at every moment.
    QApplication::setCursorFlashTime(0);
}

void TextFieldsTest::looksLikeALineEdit_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QFont>("font");

    const QSize reading(49, 19), received(585, 19), count(25, 19);
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    QFont big(QStringLiteral("MS Sans Serif"));
    big.setPointSizeF(13.8);
    big.setBold(true);
    QString latin1;
    for (int c = 0xa0; c <= 0xff; ++c)
        latin1 += QChar(c);

    QTest::newRow("empty") << reading << QString() << right << QFont();
    QTest::newRow("a reading") << reading << QStringLiteral("39.2") << right << QFont();
    QTest::newRow("a read count") << count << QStringLiteral("36") << right << QFont();
    QTest::newRow("a reading too long for its field")
        << reading << QStringLiteral("123456789.123") << right << QFont();
    QTest::newRow("received frames, long") << received << receivedText() << right << QFont();
    QTest::newRow("received frames, short") << received << receivedText().left(40) << right
                                            << QFont();
    QTest::newRow("the upper half of the bytes") << received << latin1 << right << QFont();
    QTest::newRow("left-aligned") << reading << QStringLiteral("7") << int(Qt::AlignLeft | Qt::AlignVCenter) << QFont();
    QTest::newRow("centred") << reading << QStringLiteral("7") << int(Qt::AlignCenter) << QFont();
    QTest::newRow("top-aligned") << reading << QStringLiteral("7") << int(Qt::AlignRight | Qt::AlignTop) << QFont();
    QTest::newRow("another face") << QSize(200, 30) << QStringLiteral("Allarmi AVATAR") << right
                                  << big;
    // clang-format on
}

void TextFieldsTest::looksLikeALineEdit()
{
    QFETCH(QSize, size);
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(QFont, font);

    SideBySide s(size, font);
    s.setAlignment(Qt::Alignment(alignment));
    s.setText(text);
    s.show();
    COMPARE_PIXELS(s, QTest::currentDataTag());
}

void TextFieldsTest::fillingUpLooksLikeALineEdit_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("byPrepend");

    QTest::newRow("readings, set") << QSize(49, 19) << QStringLiteral("0123456789.") << false;
    QTest::newRow("received data, set") << QSize(585, 19) << receivedText() << false;
    QTest::newRow("received data, prepended") << QSize(585, 19) << receivedText() << true;
    // clang-format on
}

// Through every length from empty to well past full: right-aligned while it fits, from its
// start once it does not, with the switch at the same length as a line edit's.
void TextFieldsTest::fillingUpLooksLikeALineEdit()
{
    QFETCH(QSize, size);
    QFETCH(QString, pattern);
    QFETCH(bool, byPrepend);

    SideBySide s(size);
    s.show();
    bool sawFull = false;
    for (qsizetype n = 1; n <= pattern.size(); ++n) {
        if (byPrepend) {
            s.field->prepend(pattern.mid(pattern.size() - n, 1));
            s.field->setCursorPosition(0);
            s.edit->setText(pattern.right(n));
            s.edit->setCursorPosition(0);
        } else {
            s.setText(pattern.left(n));
        }
        QCOMPARE(s.field->text(), s.edit->text());
        COMPARE_PIXELS(s, QStringLiteral("%1 length %2").arg(QTest::currentDataTag()).arg(n));
        sawFull = QFontMetrics(s.edit->font()).horizontalAdvance(s.edit->text()) > size.width();
        if (sawFull && n > 100)
            break;
    }
    QVERIFY(sawFull); // the walk went past full
}

void TextFieldsTest::everyWidthLooksLikeALineEdit_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("cursor");
    QTest::newRow("a reading, right-aligned") << QStringLiteral("39.2") << int(Qt::AlignRight | Qt::AlignVCenter) << 0;
    QTest::newRow("a reading, centred") << QStringLiteral("100.0") << int(Qt::AlignCenter) << 0;
    QTest::newRow("received, cursor at the end")
        << receivedText().left(12) << int(Qt::AlignRight | Qt::AlignVCenter) << 12;
    QTest::newRow("received, cursor inside")
        << receivedText().left(12) << int(Qt::AlignRight | Qt::AlignVCenter) << 7;
    // clang-format on
}

// A field one pixel at a time from too narrow to roomy: the text that just fits, and the one
// that just does not, sit where a line edit's do, whatever the cursor's place.
void TextFieldsTest::everyWidthLooksLikeALineEdit()
{
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(int, cursor);
    for (int width = 12; width <= 90; ++width) {
        SideBySide s(QSize(width, 19));
        s.setAlignment(Qt::Alignment(alignment));
        s.setText(text);
        s.field->setCursorPosition(cursor);
        s.edit->setCursorPosition(cursor);
        s.show();
        COMPARE_PIXELS(s, QStringLiteral("%1 width %2").arg(QTest::currentDataTag()).arg(width));
    }
}

void TextFieldsTest::aNewFaceMeasuresTheInkAgain_data()
{
    QTest::addColumn<bool>("byPrepend");
    QTest::newRow("set") << false;
    QTest::newRow("prepended") << true;
}

// Characters whose ink reaches past a large face's height, learned in it and then shown in
// a small face: the line sits where a line edit puts it in the small one, not by the ink the
// large face had.
void TextFieldsTest::aNewFaceMeasuresTheInkAgain()
{
    QFETCH(bool, byPrepend);
    QFont big(QStringLiteral("MS Sans Serif"));
    big.setPointSizeF(13.8);
    big.setBold(true);
    const QString tall = QStringLiteral("\u00c5\u00c9\u00c7gjpq|\u00ff");
    SideBySide s(QSize(200, 30), big);
    s.show();
    if (byPrepend) {
        for (qsizetype i = tall.size() - 1; i >= 0; --i)
            s.field->prepend(tall.mid(i, 1));
        s.edit->setText(tall);
    } else {
        s.setText(tall);
    }
    COMPARE_PIXELS(s, "the large face");
    QFont small(QStringLiteral("MS Sans Serif"));
    small.setPointSizeF(7.8);
    small.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferNoShaping));
    s.field->setFont(small);
    s.edit->setFont(small);
    COMPARE_PIXELS(s, "the small face");
}

void TextFieldsTest::controlCharactersShowAsSpaces_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("C0 controls") << QString::fromLatin1("A\x01\x02" "B\x1f" "C\x0a\x0d", 8)
                                 << QStringLiteral("A  B C  ");
    QTest::newRow("zero byte") << QString::fromLatin1("4\0" "2", 3) << QStringLiteral("4 2");
    // DEL, the controls from 128 to 159 and the soft hyphen take no room, as in a line edit.
    const QString invisible = QString::fromLatin1("x\x7f\x80\x9fy\xadz");
    QTest::newRow("DEL, C1 controls, soft hyphen") << invisible << invisible;
    // A line edit moves a tab on to its next tab stop; a received byte 9 is one character.
    QTest::newRow("tab") << QString::fromLatin1("1\t2") << QStringLiteral("1 2");
    // clang-format on
}

void TextFieldsTest::controlCharactersShowAsSpaces()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    SideBySide s(QSize(200, 19));
    s.field->setText(text);
    s.edit->setText(shown);
    s.field->setCursorPosition(0);
    s.edit->setCursorPosition(0);
    s.show();
    QCOMPARE(s.field->text(), text); // kept as received: the decoder reads them
    COMPARE_PIXELS(s, QTest::currentDataTag());
}

void TextFieldsTest::focusedAndEditedLookLikeALineEdit()
{
    SideBySide s(QSize(200, 19));
    s.setText(QStringLiteral("12.5"));
    s.show();
    s.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));

    // Focused: the field is a line edit with its cursor, as the line edit is when focused.
    s.field->setFocus();
    QVERIFY(s.field->hasFocus());
    QVERIFY(s.field->isEditing());
    const QImage focusedField = s.fieldImage();
    s.edit->setFocus();
    QVERIFY(!s.field->isEditing());
    const QImage focusedEdit = s.editImage();
    QCOMPARE(differingPixels(focusedField, focusedEdit), 0);

    // Typed into, then left: both show what was typed, cursor where it was left.
    s.field->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("AVq"));
    s.edit->setFocus();
    QTest::keyClicks(s.edit, QStringLiteral("AVq"));
    s.window->setFocus();
    QCOMPARE(s.field->text(), QStringLiteral("AVq12.5")); // typed at the cursor, at 0
    QCOMPARE(s.edit->text(), s.field->text());
    QCOMPARE(s.field->cursorPosition(), s.edit->cursorPosition());
    COMPARE_PIXELS(s, "after editing");
}

void TextFieldsTest::standsOnWhateverIsUnderIt()
{
    // Under the field, a background it cannot know the colour of: it lets it show through
    // its frame's corners as a line edit does.
    SideBySide s(QSize(200, 19));
    QPalette p = s.window->palette();
    QLinearGradient gradient(0, 0, 220, 0);
    gradient.setColorAt(0, Qt::yellow);
    gradient.setColorAt(1, Qt::darkBlue);
    p.setBrush(QPalette::Window, gradient);
    s.window->setPalette(p);
    s.setText(QStringLiteral("1.5"));
    s.show();
    COMPARE_PIXELS(s, "gradient under the field");
    QVERIFY(!s.field->testAttribute(Qt::WA_OpaquePaintEvent));

    // On a plain colour it paints all of its pixels, and nothing under it needs painting.
    p.setColor(QPalette::Window, orange);
    s.window->setPalette(p);
    QTRY_VERIFY(s.field->testAttribute(Qt::WA_OpaquePaintEvent));
    QTRY_COMPARE(differingPixels(s.fieldImage(), s.editImage()), 0);
}

void TextFieldsTest::prependIsSetTextOfChunkAndText()
{
    TextField field;
    QStringList seen;
    connect(&field, &TextField::textChanged, &field, [&](const QString &t) { seen << t; });
    field.setText(QStringLiteral("cd"));
    field.prepend(QStringLiteral("ab"));
    field.prepend(QString());
    QCOMPARE(field.text(), QStringLiteral("abcd"));
    QCOMPARE(seen, QStringList({"cd", "abcd"}));
    // As after a line edit's setText, the cursor is at the end.
    QCOMPARE(field.cursorPosition(), 4);
    field.clear();
    QCOMPARE(field.text(), QString());
    QCOMPARE(seen.last(), QString());
}

void TextFieldsTest::textIsCutAtMaxLength_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<bool>("byPrepend");
    QTest::newRow("set") << false;
    QTest::newRow("prepended") << true;
    // clang-format on
}

void TextFieldsTest::textIsCutAtMaxLength()
{
    QFETCH(bool, byPrepend);
    TextField field;
    QLineEdit edit;
    QCOMPARE(field.maxLength(), edit.maxLength());
    field.setMaxLength(5);
    edit.setMaxLength(5);
    field.setText(QStringLiteral("345"));
    edit.setText(QStringLiteral("345"));
    if (byPrepend)
        field.prepend(QStringLiteral("012"));
    else
        field.setText(QStringLiteral("012345"));
    edit.setText(QStringLiteral("012345"));
    QCOMPARE(field.text(), edit.text());
}

namespace {
// Counts the paints of a shown field. Beside it, a probe of the test's own: a pixel in the
// window's corner that nothing but the shared paint pace asks to paint. The pace paints every
// widget due at a frame in one pass over the window, so the probe's paint after a request is
// the frame that followed it: whatever was due by then, in the field, is painted with it.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget *field) : field(field), probe(new QWidget(field->window()))
    {
        probe->setGeometry(0, 0, 1, 1);
        probe->show();
        field->installEventFilter(this);
        probe->installEventFilter(this);
    }
    ~PaintCounter() override { delete probe; }
    PaintCounter(const PaintCounter &) = delete;
    PaintCounter &operator=(const PaintCounter &) = delete;

    // Waits for the frame that follows whatever the test did so far.
    [[nodiscard]] bool nextFrame()
    {
        const int before = probePaints;
        PaintPacer::instance().schedule(probe);
        return QTest::qWaitFor([&] { return probePaints > before; }, 5000);
    }
    // Waits until the paints of the showing are over: its exposure, its activation, what they
    // left due. A frame in which the field paints nothing follows the last of them; counting
    // starts there.
    [[nodiscard]] bool settle()
    {
        for (int frame = 0; frame < 20; ++frame) {
            paints = 0;
            if (!nextFrame())
                return false;
            if (paints == 0)
                return true;
        }
        return false;
    }

    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++(watched == field ? paints : probePaints);
        return false;
    }

    QWidget *field;
    QWidget *probe;
    int paints = 0;
    int probePaints = 0;
};
} // namespace

void TextFieldsTest::changesWaitForOneFrame()
{
    SideBySide s(QSize(585, 19));
    s.show();
    PaintCounter counter(s.field);
    QVERIFY(counter.settle());

    // Thirty reads' worth of changes within one frame: the text follows each at once, the
    // screen shows the last, painted once.
    for (int i = 0; i < 30; ++i) {
        s.field->prepend(QString::number(i % 10));
        s.field->setCursorPosition(0);
        QCoreApplication::processEvents();
        QCOMPARE(s.field->text().size(), i + 1);
    }
    QTRY_COMPARE(counter.paints, 1);
    // A second paint would come at the latest with the frame after the first.
    QVERIFY(counter.nextFrame());
    QCOMPARE(counter.paints, 1);
    s.edit->setText(s.field->text());
    s.edit->setCursorPosition(0);
    COMPARE_PIXELS(s, "after thirty changes");
}

void TextFieldsTest::steadyChangesKeepPainting()
{
    SideBySide s(QSize(585, 19));
    s.show();
    PaintCounter counter(s.field);
    QVERIFY(counter.settle());

    // Characters coming faster than the frames, without a pause: each frame must still show
    // the newest, not wait for the line to go quiet.
    QTimer reads;
    int changes = 0;
    connect(&reads, &QTimer::timeout, s.field, [&] {
        s.field->prepend(QString::number(changes++ % 10));
        s.field->setCursorPosition(0);
    });
    reads.start(TextField::framePeriodMs / 2);
    QTRY_VERIFY_WITH_TIMEOUT(changes >= 24, 10000);
    const int paintsWhileChanging = counter.paints;
    reads.stop();
    QVERIFY2(paintsWhileChanging >= 3, qPrintable(QString::number(paintsWhileChanging)));
}

void TextFieldsTest::unchangedTextDoesNotRepaint()
{
    SideBySide s(QSize(49, 19));
    s.setText(QStringLiteral("20.0"));
    s.show();
    PaintCounter counter(s.field);
    QVERIFY(counter.settle());
    int changes = 0;
    connect(s.field, &TextField::textChanged, s.field, [&] { ++changes; });
    for (int i = 0; i < 10; ++i) {
        s.field->setText(QStringLiteral("20.0"));
        s.field->setCursorPosition(0);
        QCoreApplication::processEvents();
    }
    // A paint of the field would come at the latest with the frame that follows the changes.
    QVERIFY(counter.nextFrame());
    QCOMPARE(changes, 0);
    QCOMPARE(counter.paints, 0);
}

void TextFieldsTest::editingHandsTheTextOverAndBack()
{
    SideBySide s(QSize(300, 19));
    s.field->setText(QStringLiteral("cdef"));
    s.show();
    s.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));

    s.field->setFocus();
    QVERIFY(s.field->isEditing());
    // The focus stays the field's; its editor counts as focused with it.
    QCOMPARE(QApplication::focusWidget(), s.field);
    auto *editor = s.field->findChild<QLineEdit *>();
    QVERIFY(editor);
    QVERIFY(editor->hasFocus());
    QCOMPARE(editor->parentWidget(), s.field);
    QCOMPARE(editor->geometry(), s.field->rect());
    QCOMPARE(editor->text(), QStringLiteral("cdef"));

    // While edited, what the operator types and what the program sets both land at once.
    s.field->setCursorPosition(0);
    QTest::keyClicks(editor, QStringLiteral("xy"));
    QCOMPARE(s.field->text(), QStringLiteral("xycdef"));
    s.field->prepend(QStringLiteral("ab"));
    QCOMPARE(editor->text(), QStringLiteral("abxycdef"));
    QCOMPARE(s.field->text(), QStringLiteral("abxycdef"));
    // Select all and copy, as an operator reads the field.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(editor->selectedText(), QStringLiteral("abxycdef"));

    // A context menu takes the focus for a while: still editing.
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(s.field, &popup);
    QVERIFY(s.field->isEditing());

    s.edit->setFocus();
    QVERIFY(!s.field->isEditing());
    QVERIFY(editor->geometry().isEmpty());
    s.field->prepend(QStringLiteral("0"));
    QCOMPARE(s.field->text(), QStringLiteral("0abxycdef"));
}

void TextFieldsTest::keysReachTheTextWithoutFocus()
{
    // Keys sent to a field of a window that is not active still edit it, as a line edit's.
    TextField field;
    field.setText(QStringLiteral("123"));
    field.setCursorPosition(1);
    QTest::keyClicks(&field, QStringLiteral("ab"));
    QTest::keyClick(&field, Qt::Key_Backspace);
    QCOMPARE(field.text(), QStringLiteral("1a23"));
    QCOMPARE(field.cursorPosition(), 2);
}

QTEST_MAIN(TextFieldsTest)
#include "tst_text_fields.moc"
