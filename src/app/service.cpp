#include "app/service.h"

#include "app/controller.h"
#include "app/service_manager.h"
#include "serial/port_names.h"
#include "serial/qt_serial_link.h"
#include "window/form1.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

QString lineWords(LineState state)
{
    switch (state) {
    case LineState::Receiving:
        return QStringLiteral("in ricezione");
    case LineState::Silent:
        return QStringLiteral("nessuna trama decodificata di recente");
    case LineState::Lost:
        return QStringLiteral("linea interrotta, in attesa che torni");
    case LineState::Closed:
        break;
    }
    return QStringLiteral("chiusa");
}

// Keeps the service manager told: ready once the port is open, then the status line at every
// decode, change of the line and news of the broker.
class ServiceStatus final : public FrameOutlet {
public:
    ServiceStatus(const SerialLink &link, ServiceManager &manager, const OutletSet &outlets)
        : link_(link), manager_(manager), outlets_(outlets)
    {
    }

    void put(const FrameRecord &record) override
    {
        frames_ = record.seq;
        refresh();
    }

    void lineStateChanged(LineState state) override
    {
        line_ = state;
        if (state == LineState::Receiving && !manager_.isReady())
            // Told as the run begins, before it opens the port; the run's first wait comes
            // once it is open, or once the failure that ends the program was told, which
            // stops every event.
            QTimer::singleShot(0, &context_, [this] {
                if (!link_.portOpen())
                    return;
                const QString status = text();
                toJournal(JournalPriority::Info, status);
                manager_.ready(status);
            });
        refresh();
    }

    void refresh()
    {
        if (manager_.isReady())
            manager_.setStatus(text());
    }

private:
    [[nodiscard]] QString text() const
    {
        return serviceStatusText({portDisplayName(link_.commPort()), link_.devicePath(), line_,
                                  frames_, outlets_.brokerState()});
    }

    const SerialLink &link_;
    ServiceManager &manager_;
    const OutletSet &outlets_;
    LineState line_ = LineState::Closed;
    qint64 frames_ = 0;
    QObject context_;
};

} // namespace

QString serviceStatusText(const ServiceState &state)
{
    QString text =
        QStringLiteral("%1 (%2): %3, %4")
            .arg(state.port, state.device, lineWords(state.line),
                 state.frames == 1 ? QStringLiteral("1 trama decodificata")
                                   : QStringLiteral("%1 trame decodificate").arg(state.frames));
    if (state.broker) {
        text += QStringLiteral("; broker %1 %2")
                    .arg(state.broker->address, state.broker->connected
                                                    ? QStringLiteral("collegato")
                                                    : QStringLiteral("non collegato"));
        if (state.broker->waiting > 0)
            text += state.broker->waiting == 1
                        ? QStringLiteral(", 1 trama in attesa")
                        : QStringLiteral(", %1 trame in attesa").arg(state.broker->waiting);
    }
    return text;
}

void sendQtMessagesToJournal()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        int priority = 6;
        switch (type) {
        case QtDebugMsg:
            priority = 7;
            break;
        case QtInfoMsg:
            priority = 6;
            break;
        case QtWarningMsg:
            priority = 4;
            break;
        case QtCriticalMsg:
            priority = 3;
            break;
        case QtFatalMsg:
            priority = 2;
            break;
        }
        std::fprintf(stderr, "<%d>%s\n", priority,
                     qPrintable(QString(message).replace(u'\n', u' ')));
    });
}

int runService(const CommandLine &line)
{
    substituteLayoutFont();
    ServiceManager manager;
    // Made once the controller is: the news before it finds nothing to refresh.
    std::unique_ptr<ServiceStatus> status;
    const OperatorMessages journal = journalMessages();
    // A failure is what the manager's status shows after the end, too.
    OperatorMessages messages(
        [&](const QString &message) {
            journal.failure(message);
            manager.setStatus(message);
        },
        [&](const Notice &notice) {
            journal.notice(notice);
            if (status)
                status->refresh();
        });

    // The service's settings are the administrator's file, which it only reads: what the
    // station announced is not written back (the system is read-only to a service anyway).
    CommandLine started = line;
    started.settingsFile.clear();
    OutletSet outlets(messages.notice);
    if (const QString why = outlets.start(started); !why.isEmpty()) {
        messages.failure(why);
        return 2;
    }
    if (line.mqtt && !line.mqtt->user.isEmpty() && line.mqtt->password.isEmpty())
        messages.notice(
            {.cause = QStringLiteral("broker-password"),
             .text = QStringLiteral("Il broker MQTT %1 ha un utente ma nessuna password: la "
                                    "si dà con la credenziale %2 (LoadCredential=%2:FILE "
                                    "nell'unità del servizio) o con la variabile "
                                    "RICEVITORE_MQTT_PASSWORD. Il collegamento procede senza.")
                         .arg(line.mqtt->address(), passwordCredential)});

    Controller controller(std::make_unique<QtSerialLink>(line.portEnvironment), messages);
    controller.setKeepWatch(line.reconnect);
    controller.addOutlet(&outlets);
    status = std::make_unique<ServiceStatus>(controller.link(), manager, outlets);
    controller.addOutlet(status.get());
    if (controller.isEnding())
        return controller.exitCode();

    Form1 &window = controller.window();
    if (line.selectedPort != 1)
        window.portOption(line.selectedPort)->click();
    // From inside the event loop, as the operator's click would come: the run waits in there.
    QTimer::singleShot(0, &window, [&window] { window.receiveButton()->click(); });
    const int code = QCoreApplication::exec();
    manager.stopping();
    outlets.finish(mqttDrainMilliseconds);
    return code;
}
