#include "app/program.h"

#include "app/controller.h"
#include "app/settings_file.h"
#include "outlets/csv_record.h"
#include "outlets/mqtt_outlet.h"
#include "serial/qt_serial_link.h"
#include "window/form1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QRadioButton>
#include <QTranslator>

#include <memory>

namespace {

const QString title = QStringLiteral("Ricevitore");

// How long "Esci" waits for frames the broker has not yet taken.
constexpr int mqttDrainMilliseconds = 2000;

} // namespace

int runReceiver(const CommandLine &line, OperatorMessages messages)
{
    substituteLayoutFont();
    // The window is made after the refusals: until then a notice has no window to stand by.
    Form1 *window = nullptr;
    if (!messages.failure)
        messages.failure = [](const QString &message) {
            QMessageBox::critical(nullptr, title + QStringLiteral(" - errore"), message);
        };
    if (!messages.notice)
        messages.notice = [&window](const QString &message) {
            auto *box =
                new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, window);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
        };
    messages = echoedToStderr(std::move(messages));
    const Reporter &tell = messages.notice;

    auto refuse = [&](const QString &message) {
        messages.failure(message);
        return 2;
    };

    std::unique_ptr<CsvRecord> record;
    if (!line.recordFile.isEmpty()) {
        record = std::make_unique<CsvRecord>();
        if (const QString why = record->open(line.recordFile); !why.isEmpty())
            return refuse(
                QStringLiteral("Impossibile usare il registro %1: %2").arg(line.recordFile, why));
    }
    std::unique_ptr<MqttOutlet> mqtt;
    if (line.mqtt) {
        mqtt = std::make_unique<MqttOutlet>();
        if (const QString why = mqtt->start(*line.mqtt); !why.isEmpty())
            return refuse(QStringLiteral("Impossibile pubblicare su %1: %2")
                              .arg(line.mqtt->serverUri(), why));
    }

    Controller controller(std::make_unique<QtSerialLink>(line.portEnvironment), messages);
    window = &controller.window();
    if (record) {
        controller.addOutlet(record.get());
        QObject::connect(record.get(), &CsvRecord::writeFailed, &controller,
                         [&](const QString &why) {
                             tell(QStringLiteral("Impossibile scrivere nel registro %1: %2\n"
                                                 "La ricezione continua.")
                                      .arg(record->path(), why));
                         });
        QObject::connect(record.get(), &CsvRecord::startedAnew, &controller,
                         [&](const QString &why) {
                             tell(QStringLiteral("Registro %1: %2.\nLa registrazione continua.")
                                      .arg(record->path(), why));
                         });
    }
    if (mqtt) {
        controller.addOutlet(mqtt.get());
        QObject::connect(mqtt.get(), &MqttOutlet::messagesDropped, &controller, tell);
        QObject::connect(mqtt.get(), &MqttOutlet::trouble, &controller, tell);
    }

    if (controller.isEnding())
        return controller.exitCode();
    // The port chosen when the program last ended, as if the operator clicked it again.
    if (line.selectedPort != 1)
        window->portOption(line.selectedPort)->click();
    window->show();
    const int status = QCoreApplication::exec();
    // The operator is done: the window goes at once, the broker gets a last moment.
    window->hide();
    if (mqtt)
        mqtt->finish(mqttDrainMilliseconds);
    const int selected = window->portOption(2)->isChecked() ? 2 : 1;
    if (selected != line.selectedPort && !line.settingsFile.isEmpty())
        if (const QString why = storeSelectedPort(line.settingsFile, selected); !why.isEmpty())
            toStderr(why); // the window is gone: no one to show a box to
    return status;
}

void speakItalian(QTranslator &translator)
{
    if (translator.load(QStringLiteral("qtbase_it"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
}
