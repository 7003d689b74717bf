#include "acquisition/channel_labels.h"
#include "acquisition/frame_decoder.h"

#include <QTest>

#include <cmath>
#include <limits>

class ChannelLabelsTest : public QObject {
    Q_OBJECT

private slots:
    void percentScaleIsThePanelsFigures();
    void scaled_data();
    void scaled();
    void faults_data();
    void faults();
    void description();
};

void ChannelLabelsTest::percentScaleIsThePanelsFigures()
{
    // The default labels must change no figure anywhere: every code, in the C locale and the
    // operator's.
    const ChannelLabels labels = ChannelLabels::defaults();
    QCOMPARE(labels.readings[2].name, QStringLiteral("Dato 3"));
    QCOMPARE(labels.readings[2].unit, QStringLiteral("%"));
    QCOMPARE(labels.alarms[7], QStringLiteral("Allarme 8"));
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::Italian, QLocale::Italy)})
        for (int code = 0; code <= 255; ++code) {
            const QString panel = formatReading(code, locale);
            QCOMPARE(scaledReadingText(labels.readings[0], code, locale), panel);
            QCOMPARE(scaledReadingRounded(labels.readings[0], code),
                     formatReading(code, QLocale::c()).toDouble());
        }
}

void ChannelLabelsTest::scaled_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    // 128 is 50.196 %; code 1 stands for zero, as on the panel.
    QTest::newRow("oven 0-400, half") << 0.0 << 400.0 << 128 << "200.8" << 200.8;
    QTest::newRow("oven 0-400, full") << 0.0 << 400.0 << 255 << "400.0" << 400.0;
    QTest::newRow("oven 0-400, code 1 is zero") << 0.0 << 400.0 << 1 << "0.0" << 0.0;
    QTest::newRow("offset 20-120, bottom") << 20.0 << 120.0 << 0 << "20.0" << 20.0;
    QTest::newRow("offset 20-120, half") << 20.0 << 120.0 << 128 << "70.2" << 70.2;
    QTest::newRow("reversed 100-0, bottom") << 100.0 << 0.0 << 0 << "100.0" << 100.0;
    QTest::newRow("reversed 100-0, top") << 100.0 << 0.0 << 255 << "0.0" << 0.0;
    QTest::newRow("reversed 100-0, quarter") << 100.0 << 0.0 << 64 << "74.9" << 74.9;
    QTest::newRow("around zero -50-50, bottom") << -50.0 << 50.0 << 0 << "-50.0" << -50.0;
    QTest::newRow("around zero -50-50, near zero") << -50.0 << 50.0 << 127 << "-0.2" << -0.2;
    QTest::newRow("just below zero rounds to an unsigned zero")
        << -0.01 << 100.0 << 0 << "0.0" << 0.0;
    QTest::newRow("reversed just below zero at the top") << 100.0 << -0.02 << 255 << "0.0" << 0.0;
    QTest::newRow("narrow 0-1 shows three decimals") << 0.0 << 1.0 << 128 << "0.502" << 0.502;
    QTest::newRow("narrow 0-10 shows two decimals") << 0.0 << 10.0 << 51 << "2.00" << 2.0;
    QTest::newRow("wide 0-10000 shows none") << 0.0 << 10000.0 << 128 << "5020" << 5020.0;
}

void ChannelLabelsTest::scaled()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(double, value);
    const ReadingLabel label{QStringLiteral("Temperatura forno"), QStringLiteral("°C"), min, max};
    QCOMPARE(scaledReadingText(label, code, QLocale::c()), text);
    QCOMPARE(scaledReadingRounded(label, code), value);
    // QCOMPARE takes -0 for 0: the sign is what JSON would write.
    QCOMPARE(std::signbit(scaledReadingRounded(label, code)), value < 0);
    // The operator's decimal separator, the same digits.
    QCOMPARE(scaledReadingText(label, code, QLocale(QLocale::Italian, QLocale::Italy)),
             QString(text).replace(u'.', u','));
}

void ChannelLabelsTest::faults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("field"); // empty: the label is sound

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("defaults") << "Dato 1"
                              << "%" << 0.0 << 100.0 << "";
    QTest::newRow("reversed is sound") << "Livello vasca"
                                       << "cm" << 250.0 << 0.0 << "";
    QTest::newRow("no unit is sound") << "Giri"
                                      << "" << 0.0 << 3000.0 << "";
    QTest::newRow("zero width") << "Livello"
                                << "cm" << 5.0 << 5.0 << "max";
    QTest::newRow("not a number") << "Livello"
                                  << "cm" << nan << 5.0 << "min";
    QTest::newRow("infinite top") << "Livello"
                                  << "cm" << 0.0 << inf << "max";
    QTest::newRow("line break in the name") << "Livello\nvasca"
                                            << "cm" << 0.0 << 5.0 << "name";
    QTest::newRow("tab in the unit") << "Livello"
                                     << "c\tm" << 0.0 << 5.0 << "unit";
}

void ChannelLabelsTest::faults()
{
    QFETCH(QString, name);
    QFETCH(QString, unit);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, field);
    QString wrong;
    const QString why = readingLabelFault({name, unit, min, max}, &wrong);
    QCOMPARE(why.isEmpty(), field.isEmpty());
    QCOMPARE(wrong, field);
}

void ChannelLabelsTest::description()
{
    const QLocale italian(QLocale::Italian, QLocale::Italy);
    QCOMPARE(describedReading({QStringLiteral("Temperatura forno"), QStringLiteral("°C"), 0, 400},
                              128, italian),
             QStringLiteral("Temperatura forno: 200,8 °C"));
    QCOMPARE(describedReading(ChannelLabels::defaults().readings[0], 128, italian),
             QStringLiteral("Dato 1: 50,2 %"));
    QCOMPARE(describedReading({QStringLiteral("Giri"), QString(), 0, 3000}, 255, italian),
             QStringLiteral("Giri: 3000"));
}

QTEST_GUILESS_MAIN(ChannelLabelsTest)
#include "tst_channel_labels.moc"
