// Home-automation discovery and the names a broker takes: the configs as the server's schema
// reads them, their withdrawal, one announcement for a retained or repeated "online", every
// topic checked at the start, and the broker's refusals told in words. A real mosquitto, with a
// proxy of the test's own in front of it where the broker must misbehave.
#include "mosquitto_broker.h"
#include "mqtt_proxy.h"
#include "outlet_setup.h"
#include "plant_labels.h"
#include "sample_record.h"

#include "app/outlet_set.h"
#include "outlets/mqtt_discovery.h"
#include "outlets/mqtt_outlet.h"
#include "outlets/mqtt_settings.h"
#include "ricevitore_version.h"
#include "settings/command_line.h"
#include "settings/settings_file.h"
#include "window/settings_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// The expected topics and payloads further down spell these values out ("prova/linea-3/frame",
// "hadisc/sensor/linea-3_reading1/config"), so a new value here needs the same change in those
// tables. probeTopic is built from prefix when the program starts, and constants of one source
// file are initialised in the order they are defined: prefix has to stay above it.
const QString prefix = QStringLiteral("prova");
const QString station = QStringLiteral("linea-3");
const QString probeTopic = prefix + QStringLiteral("/probe");
const QString discovery = QStringLiteral("hadisc");

// Settings for a station on the loopback broker, with its store in a folder of the test's
// temporary directory. The discovery prefix is left as loopbackSettings gives it: a test that
// wants announcements sets it itself, and configsAreRetainedAndRenewed counts on a station made
// here announcing nothing.
MqttSettings settingsFor(int port, const QTemporaryDir &store)
{
    MqttSettings settings =
        loopbackSettings(port, station, store.filePath(QStringLiteral("store")));
    settings.topicPrefix = prefix;
    return settings;
}

// Starts it and waits until the broker has its subscription in place.
bool listening(MqttSubscriber &subscriber)
{
    // The probe lies under "prova/", so the subscriber's filter has to cover that topic ("prova/#"
    // or "#"). A subscriber to the discovery prefix alone needs a probe of its own, as
    // DiscoveryScene::start gives it.
    return subscriber.start() && subscriber.waitSubscribed(probeTopic);
}

// The configs with a payload among what `subscriber` got, by topic.
QMap<QString, QByteArray> configsSeen(MqttSubscriber &subscriber)
{
    // Replays the messages in the order they came, as a broker's retained store would take them: a
    // later payload replaces an earlier one on the same topic. Two announcements of the same 18
    // entities therefore still give 18 entries here; a test that must tell one announcement from
    // two counts messages instead.
    QMap<QString, QByteArray> configs;
    for (const ReceivedMessage &m : subscriber.messages())
        if (m.topic.endsWith(QStringLiteral("/config"))) {
            // An empty payload is how MQTT takes a retained message back, so it removes the topic
            // instead of storing an empty config. The text "(null)" is treated as the same thing.
            if (m.payload.isEmpty() || m.payload == "(null)")
                configs.remove(m.topic);
            else
                configs.insert(m.topic, m.payload);
        }
    return configs;
}

// What the broker retains under `filter` now: the retained configs a fresh subscriber is
// handed on subscribing, which come before its probe does.
QMap<QString, QByteArray> retainedConfigs(int port, const QString &filter)
{
    // Each call takes a client id of its own ("tst-retained-1", "tst-retained-2" and so on). A
    // broker ends the older session when a second client connects under the same id, so a fixed id
    // could let one call disturb another.
    static int made = 0;
    MqttSubscriber fresh(port, filter, QStringLiteral("tst-retained-%1").arg(++made));
    // A failed subscription gives one made-up entry and not an empty map. Otherwise a test that
    // expects nothing to be retained, such as the one for announcing turned off, would pass when
    // the broker could not be asked at all.
    if (!fresh.start() || !fresh.waitSubscribed(probeTopic))
        return {{QStringLiteral("(no subscription)"), {}}};
    // The subscriber came after the publishing was done, so what it holds was handed over from the
    // broker's retained messages. A config published without the retain flag would be missing
    // here, though a subscriber that was already listening would have seen it.
    return configsSeen(fresh);
}

// Leaves a retained message on the broker through the mosquitto_pub command. With QoS 1 the
// command waits for the broker's acknowledgement before it ends, so on a true return the broker
// has the message and a client that subscribes next will be given it. False means the command did
// not start, did not end within ten seconds or reported an error.
bool publishRetained(int port, const QString &topic, const QByteArray &payload)
{
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(port), QStringLiteral("-t"), topic, QStringLiteral("-q"),
               QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("-m"),
               QString::fromUtf8(payload)});
    return pub.waitForFinished(10000) && pub.exitStatus() == QProcess::NormalExit &&
           pub.exitCode() == 0;
}

// ---------------------------------------------------------------------------------------------
// What the server's MQTT discovery schema knows of a sensor's and a binary sensor's config
// (Home Assistant Core 2025.10 and later): each key with its JSON type and, where the schema
// lists them, the values it takes. The schema removes a key it does not know without a word,
// so every key of ours must be here.
enum class Json { Text, Count, Flag, Object, Texts };
// One key a config may have. The values are looked at after the type has been found right, and
// they are compared as text, so they make sense for a Text key alone.
struct Fact {
    QString key;
    Json type;
    QStringList values; // empty: any
};

// The keys that sensors and binary sensors share. schemaProblems copies this list and adds the
// component's own keys to it. A key the program starts to send must be entered here or in one of
// the lists below, or againstFacts reports it as unknown and the schema test fails.
const QList<Fact> &commonFacts()
{
    static const QList<Fact> facts{
        {QStringLiteral("name"), Json::Text, {}},
        {QStringLiteral("unique_id"), Json::Text, {}},
        // Replaces object_id (deprecated in 2025.10, gone in 2026.4): "<component>.<object id>".
        {QStringLiteral("default_entity_id"), Json::Text, {}},
        {QStringLiteral("state_topic"), Json::Text, {}},
        {QStringLiteral("value_template"), Json::Text, {}},
        {QStringLiteral("availability_topic"), Json::Text, {}},
        {QStringLiteral("availability_template"), Json::Text, {}},
        {QStringLiteral("availability_mode"),
         Json::Text,
         {QStringLiteral("all"), QStringLiteral("any"), QStringLiteral("latest")}},
        {QStringLiteral("payload_available"), Json::Text, {}},
        {QStringLiteral("payload_not_available"), Json::Text, {}},
        {QStringLiteral("expire_after"), Json::Count, {}},
        {QStringLiteral("force_update"), Json::Flag, {}},
        {QStringLiteral("qos"), Json::Count, {}},
        {QStringLiteral("encoding"), Json::Text, {}},
        {QStringLiteral("enabled_by_default"), Json::Flag, {}},
        {QStringLiteral("entity_category"),
         Json::Text,
         {QStringLiteral("config"), QStringLiteral("diagnostic")}},
        {QStringLiteral("icon"), Json::Text, {}},
        {QStringLiteral("entity_picture"), Json::Text, {}},
        {QStringLiteral("json_attributes_topic"), Json::Text, {}},
        {QStringLiteral("json_attributes_template"), Json::Text, {}},
        {QStringLiteral("device"), Json::Object, {}},
        {QStringLiteral("origin"), Json::Object, {}},
    };
    return facts;
}

// The keys a sensor takes besides the common ones. The device classes are one long text split at
// the spaces: each piece of the literal but the last must end with a space, or the last name of
// one line and the first of the next would run together into a class that does not exist.
const QList<Fact> &sensorFacts()
{
    static const QList<Fact> facts{
        {QStringLiteral("device_class"), Json::Text,
         QStringLiteral(
             "absolute_humidity apparent_power aqi area atmospheric_pressure battery "
             "blood_glucose_concentration carbon_dioxide carbon_monoxide conductivity current "
             "data_rate data_size date distance duration energy energy_distance energy_storage "
             "enum frequency gas humidity illuminance irradiance moisture monetary "
             "nitrogen_dioxide nitrogen_monoxide nitrous_oxide ozone ph pm1 pm10 pm25 power "
             "power_factor precipitation precipitation_intensity pressure reactive_energy "
             "reactive_power signal_strength sound_pressure speed sulphur_dioxide temperature "
             "timestamp volatile_organic_compounds volatile_organic_compounds_parts voltage "
             "volume volume_flow_rate volume_storage water weight wind_direction wind_speed")
             .split(u' ')},
        {QStringLiteral("state_class"),
         Json::Text,
         {QStringLiteral("measurement"), QStringLiteral("measurement_angle"),
          QStringLiteral("total"), QStringLiteral("total_increasing")}},
        {QStringLiteral("unit_of_measurement"), Json::Text, {}},
        {QStringLiteral("suggested_display_precision"), Json::Count, {}},
        {QStringLiteral("options"), Json::Texts, {}},
        {QStringLiteral("last_reset_value_template"), Json::Text, {}},
    };
    return facts;
}

// The keys of a binary sensor. It has a device_class too, but with values of its own: "problem",
// which the alarms use, is allowed here and would be refused for a sensor. There is no options,
// state_class or unit here, so a binary sensor that carried one would be told as having an unknown
// key.
const QList<Fact> &binarySensorFacts()
{
    static const QList<Fact> facts{
        {QStringLiteral("device_class"), Json::Text,
         QStringLiteral("battery battery_charging carbon_monoxide cold connectivity door "
                        "garage_door gas heat light lock moisture motion moving occupancy "
                        "opening plug power presence problem running safety smoke sound tamper "
                        "update vibration window")
             .split(u' ')},
        {QStringLiteral("payload_on"), Json::Text, {}},
        {QStringLiteral("payload_off"), Json::Text, {}},
        {QStringLiteral("off_delay"), Json::Count, {}},
    };
    return facts;
}

// The keys inside a config's "device" object. schemaProblems checks that object separately,
// because againstFacts looks at one level of keys and does not go down into nested objects.
const QList<Fact> &deviceFacts()
{
    static const QList<Fact> facts{
        {QStringLiteral("identifiers"), Json::Texts, {}},
        {QStringLiteral("name"), Json::Text, {}},
        {QStringLiteral("manufacturer"), Json::Text, {}},
        {QStringLiteral("model"), Json::Text, {}},
        {QStringLiteral("model_id"), Json::Text, {}},
        {QStringLiteral("hw_version"), Json::Text, {}},
        {QStringLiteral("sw_version"), Json::Text, {}},
        {QStringLiteral("serial_number"), Json::Text, {}},
        {QStringLiteral("suggested_area"), Json::Text, {}},
        {QStringLiteral("via_device"), Json::Text, {}},
        {QStringLiteral("configuration_url"), Json::Text, {}},
    };
    return facts;
}

// The keys inside "origin", checked by a pass of its own just as the device is. That the name must
// be there is not said by this list: schemaProblems asks for it separately, as a list of facts
// limits the keys present and requires none.
const QList<Fact> &originFacts()
{
    static const QList<Fact> facts{
        {QStringLiteral("name"), Json::Text, {}},
        {QStringLiteral("sw_version"), Json::Text, {}},
        {QStringLiteral("support_url"), Json::Text, {}},
    };
    return facts;
}

// Tells whether a JSON value has the type a fact asks for. A missing or null value has none of
// these types and gives false.
bool hasType(const QJsonValue &value, Json type)
{
    switch (type) {
    case Json::Text:
        return value.isString();
    case Json::Count:
        // JSON has a single number type, so a count is a number without a fraction. toInteger
        // gives 0 for a number that is not whole: 30 compares equal to 30 and passes, while 2.5 is
        // compared with 0 and fails.
        return value.isDouble() && value.toDouble() == double(value.toInteger());
    case Json::Flag:
        return value.isBool();
    case Json::Object:
        return value.isObject();
    case Json::Texts: {
        // An empty list passes, since no item is of the wrong kind. Where emptiness matters, for
        // the options and for the device's identifiers, schemaProblems checks it on its own.
        if (!value.isArray())
            return false;
        for (const QJsonValue &item : value.toArray())
            if (!item.isString())
                return false;
        return true;
    }
    }
    return false;
}

// What in `object` the facts do not allow, one line each; empty when all is well.
QStringList againstFacts(const QJsonObject &object, const QList<Fact> &facts, const QString &where)
{
    // Gathers every fault and does not stop at the first, so one failed run shows the whole list.
    // Keys the facts allow but the object lacks are not reported; what must be present is the
    // caller's concern.
    QStringList wrong;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto fact = std::find_if(facts.begin(), facts.end(),
                                       [&](const Fact &f) { return f.key == it.key(); });
        if (fact == facts.end()) {
            wrong << QStringLiteral("%1: unknown key %2 (removed by the schema)")
                         .arg(where, it.key());
            // Without a fact there is neither a type nor a list of values to compare with, and the
            // lines below would read past the end of the list.
            continue;
        }
        // One complaint at most for each key: with a wrong type the value is not looked at,
        // because toString on something that is not text gives an empty string and would add a
        // second, misleading line.
        if (!hasType(it.value(), fact->type))
            wrong << QStringLiteral("%1: %2 of the wrong type").arg(where, it.key());
        else if (!fact->values.isEmpty() && !fact->values.contains(it.value().toString()))
            wrong << QStringLiteral("%1: %2 = %3 is not one the schema takes")
                         .arg(where, it.key(), it.value().toString());
    }
    return wrong;
}

// The server's rule for an entity id: lower-case letters, digits and "_", not at either end of
// either part and never two in a row.
const QRegularExpression
    validEntityId(QStringLiteral(R"(^(?!.+__)(?!_)[\da-z_]+(?<!_)\.(?!_)[\da-z_]+(?<!_)$)"));

// Everything about one config the schema and the sensor's own checks would refuse or drop.
QStringList schemaProblems(const QString &component, const QJsonObject &config)
{
    // The shared list is copied before the component's keys are appended; the static lists
    // themselves stay as they are. Whatever is not "sensor" gets the binary sensor's keys, so a
    // caller has to make sure of the component first, as configsFollowTheSchema does.
    QList<Fact> facts = commonFacts();
    facts += component == u"sensor" ? sensorFacts() : binarySensorFacts();
    QStringList wrong = againstFacts(config, facts, component);
    for (const char *required : {"name", "unique_id", "default_entity_id", "state_topic",
                                 "availability_topic", "device", "origin"})
        if (!config.contains(QLatin1StringView(required)))
            wrong << QStringLiteral("missing %1").arg(QLatin1StringView(required));
    // object_id is in none of the lists, so it is told twice: once as an unknown key and once
    // here, where the reader learns that the key was once valid and has been given up.
    if (config.contains(u"object_id"))
        wrong << QStringLiteral("object_id, deprecated");
    // The regular expression checks the shape and the prefix check the domain. For a sensor,
    // "sensor.ricevitore_linea_3_line" passes both; "sensor.linea__3" fails for its double
    // underscore, "sensor.linea_" for the one at the end, and
    // "binary_sensor.ricevitore_linea_3_alarm1" for naming another component. A missing id is
    // empty text and fails too.
    const QString entityId = config.value(u"default_entity_id").toString();
    if (!validEntityId.match(entityId).hasMatch() || !entityId.startsWith(component + u'.'))
        wrong << QStringLiteral("default_entity_id %1 is no %2 entity id").arg(entityId, component);
    // "+" and "#" are MQTT's wildcards: they belong in a subscription's filter, never in the name
    // of a topic that messages are published on. A topic that is missing comes out as empty text
    // here and is told again.
    for (const char *topic : {"state_topic", "availability_topic"}) {
        const QString text = config.value(QLatin1StringView(topic)).toString();
        if (text.isEmpty() || text.contains(u'+') || text.contains(u'#'))
            wrong << QStringLiteral("%1 is no topic to read").arg(QLatin1StringView(topic));
    }
    // Leaving expire_after out is right, and the line's entity does so. When the key is there it
    // must be above zero; a value that is no whole number reads as 0 and is refused here as well.
    if (config.contains(u"expire_after") && config.value(u"expire_after").toInteger() <= 0)
        wrong << QStringLiteral("expire_after must be positive");
    // The sensor's own checks: options go with an enum and neither a unit nor a state class;
    // an enum has its options.
    const bool isEnum = config.value(u"device_class").toString() == u"enum";
    // True when one of the two is there without the other: an enum that lists no options, or
    // options on a sensor of another class. For a binary sensor the question does not arise, since
    // options is already an unknown key there.
    if (config.contains(u"options") != isEnum && component == u"sensor")
        wrong << QStringLiteral("options and device_class enum go together");
    if (config.contains(u"options") &&
        (config.contains(u"state_class") || config.contains(u"unit_of_measurement")))
        wrong << QStringLiteral("options with a state_class or a unit");
    if (config.contains(u"options") && config.value(u"options").toArray().isEmpty())
        wrong << QStringLiteral("no options");
    // A missing device turns into an empty object. It then passes againstFacts, which requires
    // nothing, and is caught by the check on the identifiers, without which the server could not
    // tie the 18 entities to one device.
    const QJsonObject device = config.value(u"device").toObject();
    wrong += againstFacts(device, deviceFacts(), QStringLiteral("device"));
    if (device.value(u"identifiers").toArray().isEmpty())
        wrong << QStringLiteral("a device without identifiers");
    const QJsonObject origin = config.value(u"origin").toObject();
    wrong += againstFacts(origin, originFacts(), QStringLiteral("origin"));
    if (!origin.value(u"name").isString())
        wrong << QStringLiteral("an origin without a name");
    return wrong;
}

// ---------------------------------------------------------------------------------------------
// Renders each template as the home automation server does, with Jinja on the frame's payload
// as `value_json`; the results by template name, or the reason Jinja could not be run.
struct Rendered {
    // The two fields tell apart a machine that lacks the tools from a template that is wrong. A
    // non-empty skipped means nothing was rendered and the test may be skipped; otherwise byName
    // holds the results, and if Jinja failed it holds an entry "(jinja)" with the error text.
    QMap<QString, QString> byName;
    QString skipped;
};

// Runs one Python process for the whole set of templates. The templates and the payload travel
// together as one JSON object on its standard input, so quotes, braces and accented letters need
// no escaping for a command line, and the results return as one JSON object on its standard
// output.
Rendered renderTemplates(const QMap<QString, QString> &templates, const QByteArray &payload)
{
    Rendered result;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        result.skipped = QStringLiteral("python3 is not installed");
        return result;
    }
    // The server's own environment is Jinja's immutable sandbox.
    static const char script[] = R"(
import json, sys
try:
    from jinja2.sandbox import ImmutableSandboxedEnvironment
except ImportError:
    sys.exit(77)
job = json.load(sys.stdin)
payload = job["payload"]
env = ImmutableSandboxedEnvironment()
json.dump({name: env.from_string(text).render(value=payload, value_json=json.loads(payload))
           for name, text in job["templates"].items()}, sys.stdout)
)";
    // The payload goes into the job as text, not as nested JSON: the script hands the templates
    // the raw text as `value` and parses it a second time for `value_json`. The templates under
    // test use value_json.
    QJsonObject named;
    for (auto it = templates.begin(); it != templates.end(); ++it)
        named.insert(it.key(), it.value());
    QProcess jinja;
    jinja.start(python, {QStringLiteral("-c"), QString::fromLatin1(script)});
    if (!jinja.waitForStarted(10000)) {
        result.skipped = jinja.errorString();
        return result;
    }
    jinja.write(QJsonDocument(QJsonObject{{QStringLiteral("payload"), QString::fromUtf8(payload)},
                                          {QStringLiteral("templates"), named}})
                    .toJson());
    // json.load in the script reads until its input ends. With the channel left open Python would
    // go on waiting for more, and the wait below would run out after its thirty seconds.
    jinja.closeWriteChannel();
    if (!jinja.waitForFinished(30000)) {
        result.skipped = QStringLiteral("python3 did not end");
        return result;
    }
    // The script's own exit code for a missing jinja2. It is kept apart from other failures
    // because it says something about the machine and nothing about the templates.
    if (jinja.exitCode() == 77) {
        result.skipped = QStringLiteral("python3-jinja2 is not installed");
        return result;
    }
    const QByteArray out = jinja.readAllStandardOutput();
    const QJsonObject rendered = QJsonDocument::fromJson(out).object();
    for (auto it = rendered.begin(); it != rendered.end(); ++it)
        result.byName.insert(it.key(), it.value().toString());
    // An error raised while rendering, such as a syntax error in a template, must fail the test
    // and not skip it. It goes into the results under a name no template has, and since the
    // expected names are then missing, the comparison fails.
    if (jinja.exitCode() != 0 || rendered.isEmpty())
        result.byName.insert(QStringLiteral("(jinja)"),
                             QString::fromUtf8(jinja.readAllStandardError() + out));
    return result;
}

// A broker, a subscriber to the discovery prefix and one to the frames, both listening, and a
// station's settings for that broker with nothing announced yet.
struct DiscoveryScene {
    // The subscribers and the settings take the broker's port and the store's path in their
    // initialisers. Members are initialised in the order they are declared, not in the order
    // written here, so broker and store have to stay declared above the other three. The port is
    // asked for before the broker is started.
    explicit DiscoveryScene(const QString &name)
        : configs(broker.port(), discovery + QStringLiteral("/#"), name),
          frames(broker.port(), prefix + QStringLiteral("/#"), name + QStringLiteral("-frames")),
          settings(settingsFor(broker.port(), store))
    {
        settings.discoveryPrefix = discovery;
    }
    [[nodiscard]] bool start()
    {
        // The order counts: the broker first, then the subscribers, each waited for until its
        // subscription holds. An outlet started after this returns true cannot publish before
        // anyone listens. Each subscriber is waited for with a probe its own filter covers,
        // "hadisc/probe" for the one and "prova/probe" for the other. The first step that fails
        // ends the chain and gives false.
        return broker.start() && configs.start() &&
               configs.waitSubscribed(discovery + QStringLiteral("/probe")) && listening(frames);
    }

    // Destruction runs in the reverse of this order, so the subscribers are gone before the broker
    // they are connected to.
    MosquittoBroker broker;
    QTemporaryDir store;
    MqttSubscriber configs;
    MqttSubscriber frames;
    MqttSettings settings;
};

// A settings home of its own (the user's file, the site's, the state folder) and a broker.
struct SettingsScene {
    // The environment starts empty and gets these four variables alone, all pointing into the
    // temporary directory. Settings are thus looked for in folders of the test, and what the
    // person running the tests keeps in a real home neither changes the outcome nor is written
    // over.
    SettingsScene()
    {
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("user")));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("site")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    }
    [[nodiscard]] QString userFile() const
    {
        return dir.filePath(QStringLiteral("user/ricevitore/ricevitore.conf"));
    }
    [[nodiscard]] QByteArray userFileText() const
    {
        // A file that is not there yet reads as empty text, the same as an empty file. The tests
        // ask for this text again and again while they wait for the program to write it, so a
        // missing file is an ordinary answer and not an error.
        QFile file(userFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    [[nodiscard]] CommandLine parse(const QStringList &arguments) const
    {
        // The program's name goes in front, as the first argument does in main. Parsing also reads
        // the settings files under these folders, so the result depends on what the user's file
        // holds at that moment; the withdrawal test parses a second time for that reason.
        return parseCommandLine(QStringList{QStringLiteral("ricevitore")} + arguments, environment);
    }
    QTemporaryDir dir;
    QProcessEnvironment environment;
};

} // namespace

// QTest::addColumn and QFETCH carry the values of a data row through Qt's meta-type system, which
// has to know these two types. The macro specialises a template of Qt's and must stand outside any
// namespace, which is why it comes after the unnamed one is closed.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(ChannelLabels)

char *toString(const AnnouncedDiscovery &announced)
{
    // QCOMPARE uses this to print both sides when two values differ; without it a failure would
    // say only that they are not the same. The text is allocated by QTest::toString, and the test
    // library frees it after printing.
    return QTest::toString(QStringLiteral("{%1, %2}").arg(announced.station, announced.prefix));
}

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot whose name ends in _data is no test: it fills the table of rows for the slot of the same
// name, which then runs once for each row. Each test builds its own broker or proxy and its own
// folders, so none depends on one that ran before.
class DiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    void defaultConfigsAreAsBefore();
    void configsFollowTheSchema_data();
    void configsFollowTheSchema();
    void configsAreRetainedAndRenewed();
    void templatesReadTheirOwnField_data();
    void templatesReadTheirOwnField();
    void earlierAnnouncementIsWithdrawn_data();
    void earlierAnnouncementIsWithdrawn();
    void retainedOrRepeatedOnlineAnnouncesOnce();
    void lateRetainedOnlineAnnouncesNothing();
    void refusedSubscriptionIsToldInWords();
    void refusedConnectionIsToldInWords_data();
    void refusedConnectionIsToldInWords();
    void everyTopicIsCheckedAtTheStart_data();
    void everyTopicIsCheckedAtTheStart();
    void levelLimitIsTheBrokers_data();
    void levelLimitIsTheBrokers();
    void dialogTurnsTheAnnouncingOnAndOff_data();
    void dialogTurnsTheAnnouncingOnAndOff();
};

// With the plain receiver's names, units and scale the 18 configs are, byte for byte, what
// every earlier version announced: a server that has the entities changes nothing.
void DiscoveryTest::defaultConfigsAreAsBefore()
{
    // Topic and payload of each config. The payloads are compact JSON with the keys in
    // alphabetical order, which is how QJsonObject keeps and writes them. The comparison is on
    // bytes, so a space, a new key or another number format fails it. "@VERSION@" stands where the
    // program's version goes, twice in each payload, so that a release does not change the table.
    static const std::pair<const char *, const char *>
        announced[] =
            {
                {"hadisc/sensor/linea-3_reading1/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_reading1","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"expire_after":30,"name":"Dato 1","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_class":"measurement","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_reading1","unit_of_measurement":"%","value_template":"{{ value_json.readings[0] }}"})"},
                {"hadisc/sensor/linea-3_reading2/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_reading2","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"expire_after":30,"name":"Dato 2","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_class":"measurement","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_reading2","unit_of_measurement":"%","value_template":"{{ value_json.readings[1] }}"})"},
                {"hadisc/sensor/linea-3_reading3/config", R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_reading3","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"expire_after":30,"name":"Dato 3","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_class":"measurement","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_reading3","unit_of_measurement":"%","value_template":"{{ value_json.readings[2] }}"})"},
                {"hadisc/sensor/linea-3_reading4/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_reading4","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"expire_after":30,"name":"Dato 4","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_class":"measurement","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_reading4","unit_of_measurement":"%","value_template":"{{ value_json.readings[3] }}"})"},
                {"hadisc/sensor/linea-3_reading5/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_reading5","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"expire_after":30,"name":"Dato 5","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_class":"measurement","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_reading5","unit_of_measurement":"%","value_template":"{{ value_json.readings[4] }}"})"},
                {"hadisc/sensor/linea-3_reading6/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_reading6","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"expire_after":30,"name":"Dato 6","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_class":"measurement","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_reading6","unit_of_measurement":"%","value_template":"{{ value_json.readings[5] }}"})"},
                {"hadisc/sensor/linea-3_reading7/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_reading7","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"expire_after":30,"name":"Dato 7","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_class":"measurement","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_reading7","unit_of_measurement":"%","value_template":"{{ value_json.readings[6] }}"})"},
                {"hadisc/sensor/linea-3_reading8/config", R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_reading8","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"expire_after":30,"name":"Dato 8","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_class":"measurement","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_reading8","unit_of_measurement":"%","value_template":"{{ value_json.readings[7] }}"})"},
                {"hadisc/binary_sensor/linea-3_alarm1/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"binary_sensor.ricevitore_linea_3_alarm1","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"device_class":"problem","expire_after":30,"name":"Allarme 1","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","payload_off":"OFF","payload_on":"ON","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_alarm1","value_template":"{{ 'ON' if value_json.alarm_active[0] else 'OFF' }}"})"},
                {"hadisc/binary_sensor/linea-3_alarm2/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"binary_sensor.ricevitore_linea_3_alarm2","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"device_class":"problem","expire_after":30,"name":"Allarme 2","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","payload_off":"OFF","payload_on":"ON","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_alarm2","value_template":"{{ 'ON' if value_json.alarm_active[1] else 'OFF' }}"})"},
                {"hadisc/binary_sensor/linea-3_alarm3/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"binary_sensor.ricevitore_linea_3_alarm3","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"device_class":"problem","expire_after":30,"name":"Allarme 3","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","payload_off":"OFF","payload_on":"ON","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_alarm3","value_template":"{{ 'ON' if value_json.alarm_active[2] else 'OFF' }}"})"},
                {"hadisc/binary_sensor/linea-3_alarm4/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"binary_sensor.ricevitore_linea_3_alarm4","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"device_class":"problem","expire_after":30,"name":"Allarme 4","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","payload_off":"OFF","payload_on":"ON","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_alarm4","value_template":"{{ 'ON' if value_json.alarm_active[3] else 'OFF' }}"})"},
                {"hadisc/binary_sensor/linea-3_alarm5/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"binary_sensor.ricevitore_linea_3_alarm5","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"device_class":"problem","expire_after":30,"name":"Allarme 5","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","payload_off":"OFF","payload_on":"ON","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_alarm5","value_template":"{{ 'ON' if value_json.alarm_active[4] else 'OFF' }}"})"},
                {"hadisc/binary_sensor/linea-3_alarm6/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"binary_sensor.ricevitore_linea_3_alarm6","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"device_class":"problem","expire_after":30,"name":"Allarme 6","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","payload_off":"OFF","payload_on":"ON","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_alarm6","value_template":"{{ 'ON' if value_json.alarm_active[5] else 'OFF' }}"})"},
                {"hadisc/binary_sensor/linea-3_alarm7/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"binary_sensor.ricevitore_linea_3_alarm7","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"device_class":"problem","expire_after":30,"name":"Allarme 7","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","payload_off":"OFF","payload_on":"ON","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_alarm7","value_template":"{{ 'ON' if value_json.alarm_active[6] else 'OFF' }}"})"},
                {"hadisc/binary_sensor/linea-3_alarm8/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"binary_sensor.ricevitore_linea_3_alarm8","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"device_class":"problem","expire_after":30,"name":"Allarme 8","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","payload_off":"OFF","payload_on":"ON","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_alarm8","value_template":"{{ 'ON' if value_json.alarm_active[7] else 'OFF' }}"})"},
                {"hadisc/sensor/linea-3_wrong_letter/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_wrong_letter","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"expire_after":30,"name":"Lettera errata","origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_topic":"prova/linea-3/frame","unique_id":"ricevitore_linea-3_wrong_letter","value_template":"{{ value_json.wrong_letter if value_json.wrong_letter else 'nessuna' }}"})"},
                {"hadisc/sensor/linea-3_line/config",
                 R"({"availability_topic":"prova/linea-3/status","default_entity_id":"sensor.ricevitore_linea_3_line","device":{"identifiers":["ricevitore_linea-3"],"manufacturer":"ricevitore","model":"Ricevitore 300 bit/s con allarmi","name":"Ricevitore linea-3","sw_version":"@VERSION@"},"device_class":"enum","name":"Linea","options":["receiving","silent","lost","closed"],"origin":{"name":"ricevitore","sw_version":"@VERSION@"},"payload_available":"online","payload_not_available":"offline","state_topic":"prova/linea-3/line","unique_id":"ricevitore_linea-3_line"})"},
            };
    DiscoveryScene scene(QStringLiteral("tst-as-before"));
    QVERIFY(scene.start());
    MqttOutlet outlet;
    // An empty string from start means the outlet was started; otherwise it is the reason why not.
    // The connection is made later, which is why the tests wait after this line.
    QCOMPARE(outlet.start(scene.settings), QString());
    // Waits on the live subscriber until the whole set has arrived, before the outlet is told to
    // finish. The comparison itself uses what the broker retained, read by a fresh subscriber once
    // the outlet is done.
    QTRY_COMPARE_WITH_TIMEOUT(configsSeen(scene.configs).size(), 18, 10000);
    outlet.finish(2000);
    const QMap<QString, QByteArray> configs =
        retainedConfigs(scene.broker.port(), QStringLiteral("#"));
    // With the count fixed at 18 and each of the table's 18 topics looked up below, a config that
    // is missing, added or moved to another topic cannot go unnoticed.
    QCOMPARE(configs.size(), 18);
    for (const auto &[topic, payload] : announced) {
        QVERIFY2(configs.contains(QLatin1StringView(topic)), topic);
        // The placeholder is replaced in a temporary copy of the payload. Comparing with the
        // version built into the program also checks that the configs carry it, in both the device
        // and the origin.
        QCOMPARE(configs.value(QLatin1StringView(topic)),
                 QByteArray(payload).replace("@VERSION@", RICEVITORE_VERSION));
    }
}

// Each of the 18 configs, as the broker holds them, against the schema's facts above, with the
// entity ids and names an integrator finds on the server. A reading on a scale of its own reads
// the frame's values, not its percentages; its unit is the plant's, none where it has none.
// Whatever the names, the ids go by number: renaming makes no new entity.
void DiscoveryTest::configsFollowTheSchema_data()
{
    // The labels go into the outlet's settings; the other columns hold what each of the eight
    // readings or alarms must then show, entry 0 for number 1. A list with fewer than eight
    // entries would be read past its end in the test.
    QTest::addColumn<ChannelLabels>("labels");
    QTest::addColumn<QStringList>("readingNames");
    QTest::addColumn<QStringList>("units"); // "": no unit_of_measurement
    QTest::addColumn<QStringList>("templates");
    QTest::addColumn<QStringList>("alarmNames");
    // Builds the eight templates of readings that all read the same array. For "readings" and i =
    // 0 it gives "{{ value_json.readings[0] }}": the first arg call fills %1 with the name and the
    // second fills %2 with the index.
    const auto field = [](const char *name) {
        QStringList templates;
        for (int i = 0; i < 8; ++i)
            templates
                << QStringLiteral("{{ value_json.%1[%2] }}").arg(QLatin1StringView(name)).arg(i);
        return templates;
    };
    QTest::newRow("a plain receiver")
        << ChannelLabels::defaults() << QStringList{"Dato 1", "Dato 2", "Dato 3", "Dato 4",
                                                    "Dato 5", "Dato 6", "Dato 7", "Dato 8"}
        << QStringList(8, QStringLiteral("%")) << field("readings")
        << QStringList{"Allarme 1", "Allarme 2", "Allarme 3", "Allarme 4",
                       "Allarme 5", "Allarme 6", "Allarme 7", "Allarme 8"};
    // Mixes both kinds of reading. Numbers 1, 5, 6, 7 and 8 have a scale of their own and read the
    // frame's values; 2, 3 and 4 stay in percent, though 4 has been renamed. Those values are
    // reached with ['values'] because in Jinja value_json.values would find the dictionary's own
    // method of that name and not the key. Reading 6 has a scale but no unit.
    QTest::newRow("the plant's words")
        << plantLabels()
        << QStringList{"Temperatura forno", "Dato 2",      "Dato 3",  "Umidità relativa",
                       "Pressione",         "Giri motore", "Portata", "Livello vasca"}
        << QStringList{"°C", "%", "%", "%", "bar", "", "l/h", "cm"}
        << QStringList{"{{ value_json['values'][0] }}", "{{ value_json.readings[1] }}",
                       "{{ value_json.readings[2] }}",  "{{ value_json.readings[3] }}",
                       "{{ value_json['values'][4] }}", "{{ value_json['values'][5] }}",
                       "{{ value_json['values'][6] }}", "{{ value_json['values'][7] }}"}
        << QStringList{"Porta forno aperta",  "Allarme 2", "Allarme 3", "Allarme 4",
                       "Pressione già bassa", "Allarme 6", "Allarme 7", "Allarme 8"};
}

void DiscoveryTest::configsFollowTheSchema()
{
    QFETCH(ChannelLabels, labels);
    QFETCH(QStringList, readingNames);
    QFETCH(QStringList, units);
    QFETCH(QStringList, templates);
    QFETCH(QStringList, alarmNames);
    DiscoveryScene scene(QStringLiteral("tst-schema"));
    QVERIFY(scene.start());
    // The labels must be in the settings before the outlet starts, since it is started with these
    // settings and announces from them.
    scene.settings.labels = labels;
    MqttOutlet outlet;
    QCOMPARE(outlet.start(scene.settings), QString());
    QTRY_COMPARE_WITH_TIMEOUT(configsSeen(scene.configs).size(), 18, 10000);
    outlet.finish(2000);
    const QMap<QString, QByteArray> configs =
        retainedConfigs(scene.broker.port(), QStringLiteral("#"));
    QCOMPARE(configs.size(), 18);

    // The server tells entities apart by unique_id. Two configs with the same one would each pass
    // the schema, so the ids are gathered in a set, where a duplicate would leave fewer than 18.
    QSet<QString> uniqueIds;
    for (auto it = configs.begin(); it != configs.end(); ++it) {
        QJsonParseError error;
        const QJsonObject config = QJsonDocument::fromJson(it.value(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, it.value().constData());
        // The second part of the topic is the component: "hadisc/sensor/linea-3_line/config" gives
        // "sensor". It is checked before schemaProblems is called, because that function takes
        // anything else for a binary sensor.
        const QString component = it.key().section(u'/', 1, 1);
        QVERIFY2(component == u"sensor" || component == u"binary_sensor", qPrintable(it.key()));
        const QStringList wrong = schemaProblems(component, config);
        QVERIFY2(wrong.isEmpty(), qPrintable(it.key() + u'\n' + wrong.join(u'\n')));
        // The text of each id is checked further down; here it only has to be unlike the others. A
        // config without the key would give an empty text, but schemaProblems has already refused
        // it.
        uniqueIds << config.value(u"unique_id").toString();
        QCOMPARE(config.value(u"availability_topic").toString(),
                 QStringLiteral("prova/linea-3/status"));
    }
    QCOMPARE(uniqueIds.size(), 18);

    // Topic, name, entity id and state topic of the entities an integrator reads most; the
    // readings' and alarms' names come from the row.
    struct Expected {
        // A null name means that the name depends on the row and is checked in the loop over the
        // numbers below. "Lettera errata" and "Linea" are not among the labels and are the same in
        // both rows.
        const char *topic;
        const char *name;
        const char *entityId;
        const char *stateTopic;
    };
    const Expected expected[] = {
        {"hadisc/sensor/linea-3_reading1/config", nullptr, "sensor.ricevitore_linea_3_reading1",
         "prova/linea-3/frame"},
        {"hadisc/sensor/linea-3_reading8/config", nullptr, "sensor.ricevitore_linea_3_reading8",
         "prova/linea-3/frame"},
        {"hadisc/binary_sensor/linea-3_alarm1/config", nullptr,
         "binary_sensor.ricevitore_linea_3_alarm1", "prova/linea-3/frame"},
        {"hadisc/binary_sensor/linea-3_alarm8/config", nullptr,
         "binary_sensor.ricevitore_linea_3_alarm8", "prova/linea-3/frame"},
        {"hadisc/sensor/linea-3_wrong_letter/config", "Lettera errata",
         "sensor.ricevitore_linea_3_wrong_letter", "prova/linea-3/frame"},
        {"hadisc/sensor/linea-3_line/config", "Linea", "sensor.ricevitore_linea_3_line",
         "prova/linea-3/line"},
    };
    for (const Expected &e : expected) {
        const QString topic = QString::fromLatin1(e.topic);
        QVERIFY2(configs.contains(topic), e.topic);
        const QJsonObject config = QJsonDocument::fromJson(configs.value(topic)).object();
        if (e.name)
            QCOMPARE(config.value(u"name").toString(), QString::fromUtf8(e.name));
        // The entity id writes the station's hyphen as an underscore ("linea-3" becomes
        // "linea_3"), because an entity id allows no hyphen. The topic and the unique id keep the
        // hyphen.
        QCOMPARE(config.value(u"default_entity_id").toString(), QString::fromLatin1(e.entityId));
        QCOMPARE(config.value(u"state_topic").toString(), QString::fromLatin1(e.stateTopic));
    }
    // Numbers run from 1 to 8 in topics and ids, and from 0 in the row's lists and the frame's
    // arrays. Reading 1 therefore takes readingNames[0], and its template ends in [0].
    for (int n = 1; n <= 8; ++n) {
        const QString number = QString::number(n);
        const QJsonObject reading =
            QJsonDocument::fromJson(configs.value(QStringLiteral("hadisc/sensor/linea-3_reading") +
                                                  number + QStringLiteral("/config")))
                .object();
        QCOMPARE(reading.value(u"name").toString(), readingNames[n - 1]);
        // A reading without a unit must leave the key out altogether. The row writes that as an
        // empty text, which is not the value expected in the config.
        if (units[n - 1].isEmpty())
            QVERIFY(!reading.contains(u"unit_of_measurement"));
        else
            QCOMPARE(reading.value(u"unit_of_measurement").toString(), units[n - 1]);
        QCOMPARE(reading.value(u"value_template").toString(), templates[n - 1]);
        // The ids are built from the number alone and expected the same in both rows, so a row
        // that renames "Dato 1" to "Temperatura forno" proves that the name does not reach them.
        QCOMPARE(reading.value(u"unique_id").toString(),
                 QStringLiteral("ricevitore_linea-3_reading") + number);
        QCOMPARE(reading.value(u"default_entity_id").toString(),
                 QStringLiteral("sensor.ricevitore_linea_3_reading") + number);
        const QJsonObject alarm =
            QJsonDocument::fromJson(
                configs.value(QStringLiteral("hadisc/binary_sensor/linea-3_alarm") + number +
                              QStringLiteral("/config")))
                .object();
        QCOMPARE(alarm.value(u"name").toString(), alarmNames[n - 1]);
        QCOMPARE(alarm.value(u"unique_id").toString(),
                 QStringLiteral("ricevitore_linea-3_alarm") + number);
        QCOMPARE(alarm.value(u"default_entity_id").toString(),
                 QStringLiteral("binary_sensor.ricevitore_linea_3_alarm") + number);
    }
    const QJsonObject line =
        QJsonDocument::fromJson(configs.value(QStringLiteral("hadisc/sensor/linea-3_line/config")))
            .object();
    // The options are compared as a list, so their order counts as well. A line state the station
    // may publish has to be in this list, or the server would refuse it for an enum sensor.
    QCOMPARE(line.value(u"device_class").toString(), QStringLiteral("enum"));
    QCOMPARE(line.value(u"options").toArray(),
             (QJsonArray{QStringLiteral("receiving"), QStringLiteral("silent"),
                         QStringLiteral("lost"), QStringLiteral("closed")}));
    // The line's state changes seldom: it must not expire as the frames' entities do.
    QVERIFY(!line.contains(u"expire_after"));
    // No template is needed: the line's topic carries the bare word and not a JSON frame, as
    // templatesReadTheirOwnField shows when it finds "closed" there.
    QVERIFY(!line.contains(u"value_template"));
}

// Three things in one run with the same broker: the shape of topics and ids for a station with
// awkward characters, a second full announcement on the server's birth message, and silence from a
// station without discovery.
void DiscoveryTest::configsAreRetainedAndRenewed()
{
    DiscoveryScene scene(QStringLiteral("tst-discovery"));
    QVERIFY(scene.start());
    MqttSettings settings = scene.settings;
    // "." is code 2e and ":" is code 3a, each written as an underscore and two hexadecimal digits.
    // "linea.1:a" thus becomes "linea" + "_2e" + "1" + "_3a" + "a", which is linea_2e1_3aa; the
    // final "a" is the station's own letter. The change is made in a copy, so the scene's settings
    // keep "linea-3".
    settings.station = QStringLiteral("linea.1:a");
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 10000);
    outlet.put(sampleRecord(1));
    // Counts each config message as it arrives, where configsSeen keeps one for each topic. The
    // second announcement repeats the same 18 topics, so this count is what makes it visible as
    // 36.
    auto configCount = [&] {
        int n = 0;
        for (const ReceivedMessage &m : scene.configs.messages())
            n += m.topic.endsWith(QStringLiteral("/config"));
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(configCount(), 18, 10000);
    // The station's dot and colon written as their codes in the topics and unique ids.
    const QRegularExpression topicShape(
        QStringLiteral("^hadisc/(sensor|binary_sensor)/"
                       "linea_2e1_3aa_(reading[1-8]|alarm[1-8]|wrong_letter|line)/config$"));
    const QMap<QString, QByteArray> seen = configsSeen(scene.configs);
    for (const QString &topic : seen.keys())
        QVERIFY2(topicShape.match(topic).hasMatch(), qPrintable(topic));
    const QJsonObject reading =
        QJsonDocument::fromJson(
            seen.value(QStringLiteral("hadisc/sensor/linea_2e1_3aa_reading1/config")))
            .object();
    QCOMPARE(reading.value(u"unique_id").toString(),
             QStringLiteral("ricevitore_linea_2e1_3aa_reading1"));
    QCOMPARE(reading.value(u"default_entity_id").toString(),
             QStringLiteral("sensor.ricevitore_linea_2e1_3aa_reading1"));
    // The device's name is for people to read and keeps the station as it was given; the coded
    // form is for topics and ids.
    QCOMPARE(reading.value(u"device").toObject().value(u"name").toString(),
             QStringLiteral("Ricevitore linea.1:a"));

    // The server's birth message asks for them again, once the few seconds after the connect's
    // announcement are over.
    QElapsedTimer waited;
    // Births sent too soon after the first announcement are ignored, so a single one might be
    // lost. The loop repeats it until 36 configs are there and gives up after 20 seconds, when the
    // comparison below fails.
    waited.start();
    while (configCount() < 36 && waited.elapsed() < 20000) {
        QVERIFY(publishOnce(scene.broker.port(), discovery + QStringLiteral("/status"), "online"));
        // A birth each 200 ms until the announcement they ask for has come.
        (void)QTest::qWaitFor([&] { return configCount() >= 36; }, 200);
    }
    // Exactly two announcements of 18. The births that came before the quiet time ended, and the
    // last one sent, must not have added configs to the count by now.
    QCOMPARE(configCount(), 36);
    outlet.finish(2000);

    // A station without the option announces nothing.
    MqttSettings quiet = settingsFor(scene.broker.port(), scene.store);
    quiet.station = QStringLiteral("linea-quieta");
    MqttOutlet silent;
    QCOMPARE(silent.start(quiet), QString());
    silent.put(sampleRecord(1));
    // The frame's arrival shows that this station connected and could publish. Without it, finding
    // no config of its own would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(scene.frames.payloadsOn(quiet.frameTopic()).size(), 1, 10000);
    silent.finish(2000);
    for (const ReceivedMessage &m : scene.configs.messages())
        QVERIFY2(!m.topic.contains(QStringLiteral("quieta")), qPrintable(m.topic));
}

// Each entity shows the field it is named after: every reading different, some lamps lit and
// others not, so that a template reading its neighbour's field, the fields in the reverse
// order, or the alarm turned about, shows a value the panel does not. Right letters show a
// state of their own, never a blank one. On the plant's scales each reading shows what its field
// shows on that scale.
void DiscoveryTest::templatesReadTheirOwnField_data()
{
    // The frame is the same in both rows; what differs is the labels, and with them the array each
    // template reads and the number expected.
    QTest::addColumn<ChannelLabels>("labels");
    // The expected text follows from the code as a share of 255: 128 / 255 is 50.196 %, shown as
    // 50.2, and 20 / 255 is 7.843 %, shown as 7.8. On a plant scale the same share is laid between
    // its two ends: -20 + 320 × 0.50196 = 140.6, and 4 + 16 × 0.31373 = 9.02. The last scale runs
    // downwards: 100 - 27.45 = 72.5.
    QTest::addColumn<QStringList>("readings"); // entities reading1 to reading8
    // Codes 128, 20, 200, 40, 80, 30, 60, 70.
    QTest::newRow("a plain receiver")
        << ChannelLabels::defaults()
        << QStringList{"50.2", "7.8", "78.4", "15.7", "31.4", "11.8", "23.5", "27.5"};
    // 50.2 % of -20 to 300 °C, 31.4 % of 4 to 20 bar, 11.8 % of 3000, 23.5 % of 1000, 27.5 %
    // of 100 to 0 cm; readings 2 to 4 on the percent scale.
    QTest::newRow("the plant's words")
        << plantLabels()
        << QStringList{"140.6", "7.8", "78.4", "15.7", "9.02", "353", "235", "72.5"};
}

void DiscoveryTest::templatesReadTheirOwnField()
{
    QFETCH(ChannelLabels, labels);
    QFETCH(QStringList, readings);
    DiscoveryScene scene(QStringLiteral("tst-templates"));
    QVERIFY(scene.start());
    scene.settings.labels = labels;
    const MqttSettings settings = scene.settings;
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outlet.isConnected(), 10000);
    // The record starts as a sample and gets contents that set each field apart. Lamps 1, 2 and 5
    // are lit, two in red and one in blue: read in reverse order they would be 8, 7 and 4, and
    // turned about they would be the other five, so either mistake changes the result.
    FrameRecord record = sampleRecord(1);
    record.codes = {128, 20, 200, 40, 80, 30, 60, 70};
    record.alarms = {'n', 'n', 'x', 'x', 'n', 'x', 'k', 'x'};
    record.lamps = {LampState::Red, LampState::Blue, LampState::Off, LampState::Off,
                    LampState::Red, LampState::Off,  LampState::Off, LampState::Off};
    record.wrongLetter = QStringLiteral("q");
    outlet.put(record);
    // A second frame, left as the sample gives it, for the case without a wrong letter. It is put
    // after the first, and the payloads are told apart below by their order of arrival.
    FrameRecord right = sampleRecord(2);
    outlet.put(right);

    // Waits for both frames before the list is read, since both positions, 0 and 1, are used
    // further down.
    QTRY_COMPARE_WITH_TIMEOUT(scene.frames.payloadsOn(settings.frameTopic()).size(), 2, 10000);
    const QList<QByteArray> payloads = scene.frames.payloadsOn(settings.frameTopic());
    QMap<QString, QString> templates;
    // Starts again from nothing at each call, because the wait below calls it repeatedly while
    // configs are still coming in, and returns how many templates it has found so far. Configs
    // without a value_template are left out.
    const auto collected = [&] {
        templates.clear();
        for (const QByteArray &payload : configsSeen(scene.configs)) {
            const QJsonObject config = QJsonDocument::fromJson(payload).object();
            // By the entity's object ("reading1"), which stays whatever its name.
            if (config.contains(u"value_template"))
                templates.insert(config.value(u"unique_id").toString().section(u'_', 2),
                                 config.value(u"value_template").toString());
        }
        return templates.size();
    };
    // The line's entity reads its own topic as it is; the other 17 a field of the frame.
    QTRY_COMPARE_WITH_TIMEOUT(collected(), 17, 10000);
    // The templates and the frames are already in hand, so the outlet can be closed before they
    // are rendered; the broker stays up with the scene.
    outlet.finish(2000);

    // The templates are those actually announced and the payload is the one actually published, so
    // the two are tested against each other and not against a copy of either kept in the test.
    const Rendered rendered = renderTemplates(templates, payloads.at(0));
    if (!rendered.skipped.isEmpty())
        QSKIP(qPrintable(rendered.skipped));
    // What the panel shows for the frame put: data fields 1 to 8, lamps 1 to 8 in alarm or
    // not, and the control-character field.
    QMap<QString, QString> panel{
        {QStringLiteral("alarm1"), QStringLiteral("ON")},
        {QStringLiteral("alarm2"), QStringLiteral("ON")},
        {QStringLiteral("alarm3"), QStringLiteral("OFF")},
        {QStringLiteral("alarm4"), QStringLiteral("OFF")},
        {QStringLiteral("alarm5"), QStringLiteral("ON")},
        {QStringLiteral("alarm6"), QStringLiteral("OFF")},
        {QStringLiteral("alarm7"), QStringLiteral("OFF")},
        {QStringLiteral("alarm8"), QStringLiteral("OFF")},
        {QStringLiteral("wrong_letter"), QStringLiteral("q")},
    };
    // The readings come from the row, while the lamps and the letter above are the same for both
    // rows. That gives 8 readings, 8 alarms and the letter, 17 names in all, like the templates
    // collected.
    for (int n = 1; n <= 8; ++n)
        panel.insert(QStringLiteral("reading%1").arg(n), readings[n - 1]);
    // A name missing from the results reads as empty text and differs from each value the panel
    // has, so an entity that was never rendered fails here too. The message gives the template and
    // the whole payload, enough to see which field was read.
    for (auto it = panel.begin(); it != panel.end(); ++it)
        QVERIFY2(rendered.byName.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("%1: %2 rendered \"%3\", the panel shows \"%4\"\n%5")
                                .arg(it.key(), templates.value(it.key()),
                                     rendered.byName.value(it.key()), it.value(),
                                     QString::fromUtf8(payloads.at(0)))));
    // The loop above looks only at names the panel has. This comparison catches a template that
    // has no counterpart there.
    QCOMPARE(rendered.byName.size(), panel.size());

    // Right letters: the frame's field is empty, the entity's state is not.
    const Rendered none = renderTemplates(
        {{QStringLiteral("wrong_letter"), templates.value(QStringLiteral("wrong_letter"))}},
        payloads.at(1));
    // The template tests the field and falls back on the word 'nessuna' when it is empty. Without
    // that fallback the entity would be blank on the server while the line is working well.
    QCOMPARE(none.byName.value(QStringLiteral("wrong_letter")), QStringLiteral("nessuna"));
    // The line's state as the station publishes it is one of the enum's options.
    QCOMPARE(scene.frames.payloadsOn(settings.lineTopic()).value(0), QByteArray("closed"));
}

void DiscoveryTest::earlierAnnouncementIsWithdrawn_data()
{
    // Each row is two runs of the program with the same settings folder and the same broker: the
    // arguments of the first, then those of the second. goneTopic stands for the old set of
    // configs, keptTopic for the new one and empty when there is none, and keptLines is the whole
    // text of the user's file at the end.
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    // The configs' topics, by station id and prefix, that the broker retains at the end.
    QTest::addColumn<QString>("goneTopic");
    QTest::addColumn<QString>("keptTopic");
    QTest::addColumn<QByteArray>("keptLines");
    // Pieces of command line that the rows put together. A run announces when --mqtt-discovery is
    // among its arguments; leaving it out, as the last row does in its second run, turns the
    // announcing off.
    const QStringList a{QStringLiteral("--station"), QStringLiteral("linea-a")};
    const QStringList b{QStringLiteral("--station"), QStringLiteral("linea-b")};
    const QStringList announced{QStringLiteral("--mqtt-discovery"), discovery};
    const QStringList elsewhere{QStringLiteral("--mqtt-discovery"), QStringLiteral("hadisc2")};
    QTest::newRow("station renamed")
        << a + announced << b + announced << "hadisc/sensor/linea-a_reading1/config"
        << "hadisc/sensor/linea-b_reading1/config"
        << QByteArray("[General]\nmqtt-announced-station=linea-b\nmqtt-announced-prefix=hadisc\n");
    QTest::newRow("prefix changed")
        << a + announced << a + elsewhere << "hadisc/sensor/linea-a_reading1/config"
        << "hadisc2/sensor/linea-a_reading1/config"
        << QByteArray("[General]\nmqtt-announced-station=linea-a\nmqtt-announced-prefix=hadisc2\n");
    // With nothing announced any more, both keys leave the file and its section heading stays
    // behind. Were they kept, the next start would think there was still an announcement to take
    // back.
    QTest::newRow("announcing turned off")
        << a + announced << a << "hadisc/sensor/linea-a_reading1/config" << QString()
        << QByteArray("[General]\n");
}

// The station and prefix announced are kept in the user's file; the next start under another
// name takes the old configs back (the server then removes those entities) before announcing
// the new ones, and keeps what it announced instead.
void DiscoveryTest::earlierAnnouncementIsWithdrawn()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QString, goneTopic);
    QFETCH(QString, keptTopic);
    QFETCH(QByteArray, keptLines);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    SettingsScene home;
    // What both runs have in common: the broker's address and the prefix of the frames. The rows
    // add the station and the discovery prefix, which are the two things whose change must lead to
    // a withdrawal.
    const QStringList broked{QStringLiteral("--mqtt"),
                             QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                             QStringLiteral("--mqtt-topic"), prefix};
    // Gathers what the operator would be told, leaving out notices that mark an ended trouble. At
    // the end the list has to be empty: taking old configs back is ordinary work and must not be
    // reported.
    QStringList notices;
    auto tell = [&](const Notice &notice) {
        if (!notice.ended)
            notices << notice.text;
    };

    const CommandLine before = home.parse(broked + first);
    QCOMPARE(before.action, CommandLine::Action::Run);
    // The home is new, so there is no earlier announcement to read. Were something found here, the
    // first run would already have something to withdraw and the counts after it would mean
    // little.
    QCOMPARE(before.announced, AnnouncedDiscovery());
    {
        // The block ends the first run, destructor included, before the second begins, as when the
        // program is closed and started again.
        OutletSet outlets(tell);
        QCOMPARE(outlets.start(before), QString());
        // Waits for the line in the file and not merely for the configs: the file is what the next
        // start goes by. Finishing earlier could end the run before the announcement had been
        // recorded.
        QTRY_VERIFY_WITH_TIMEOUT(home.userFileText().contains("mqtt-announced-prefix=hadisc\n"),
                                 10000);
        outlets.finish(2000);
    }
    QCOMPARE(
        home.userFileText(),
        QByteArray("[General]\nmqtt-announced-station=linea-a\nmqtt-announced-prefix=hadisc\n"));
    // The outlets are gone and the configs must still be on the broker. That is what makes a
    // withdrawal necessary at all: the broker would keep the old entities alive for good.
    QCOMPARE(retainedConfigs(broker.port(), QStringLiteral("#")).size(), 18);

    // Parsed here and not together with the first command line, because parsing reads the user's
    // file, and the station and prefix announced were written there during the first run.
    const CommandLine after = home.parse(broked + second);
    QCOMPARE(after.action, CommandLine::Action::Run);
    // What was announced is always the first run's pair, whatever the second run asks for. The
    // outlets receive both in one command line and can so see the difference.
    QCOMPARE(after.announced,
             (AnnouncedDiscovery{QStringLiteral("linea-a"), QStringLiteral("hadisc")}));
    {
        OutletSet outlets(tell);
        QCOMPARE(outlets.start(after), QString());
        // Compares the whole file, so a key left over from the first run fails as surely as a
        // missing one. Once the text is right, the second run is brought to its end before the
        // broker is asked.
        QTRY_COMPARE_WITH_TIMEOUT(home.userFileText(), keptLines, 10000);
        outlets.finish(2000);
    }
    const QMap<QString, QByteArray> retained = retainedConfigs(broker.port(), QStringLiteral("#"));
    QVERIFY2(!retained.contains(goneTopic), qPrintable(retained.keys().join(u'\n')));
    if (keptTopic.isEmpty()) {
        QVERIFY2(retained.isEmpty(), qPrintable(retained.keys().join(u'\n')));
    } else {
        QVERIFY2(retained.contains(keptTopic), qPrintable(retained.keys().join(u'\n')));
        // The one kept topic stands for its set, and the count settles the rest: a full new set is
        // 18, so a single old config left behind would make 19. For the row that turns announcing
        // off, nothing at all may be retained.
        QCOMPARE(retained.size(), 18);
    }
    QVERIFY2(notices.isEmpty(), qPrintable(notices.join(u'\n')));
}

// A retained "online" (any client may leave one) comes again with every subscription: the
// receiver subscribes once a connection and announces once for it. Repeated births within a few
// seconds of an announcement ask for nothing; one after that gets one announcement.
void DiscoveryTest::retainedOrRepeatedOnlineAnnouncesOnce()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    const QString birth = discovery + QStringLiteral("/status");
    // Published before the receiver exists, so the broker hands it over on subscribing, marked as
    // retained. Published after the subscription, it would reach the receiver as an ordinary
    // message.
    QVERIFY(publishRetained(broker.port(), birth, "online"));
    // The receiver connects to the proxy and the test's own publications go straight to the
    // broker. The proxy sees both directions of the receiver's traffic and can tell that a message
    // was delivered and acknowledged, which a subscriber on the broker could not.
    MqttProxy proxy(broker.port());
    QVERIFY(proxy.port() != 0);
    QTemporaryDir store;
    MqttSettings settings = settingsFor(proxy.port(), store);
    settings.discoveryPrefix = discovery;
    MqttOutlet outlet;
    // Started before the outlet, so it always shows at least as much time as has passed since the
    // announcement. If it is under five seconds further down, the births surely came within the
    // quiet time.
    QElapsedTimer sinceAnnounce;
    sinceAnnounce.start();
    QCOMPARE(outlet.start(settings), QString());
    const QByteArray frameTopic = settings.frameTopic().toUtf8();

    // The broker's retained copy reached the receiver, and its callback has run: whatever it
    // made the receiver send goes out before a frame put now.
    QTRY_COMPARE_WITH_TIMEOUT(proxy.deliveredAndAcknowledged(birth.toUtf8(), true), 1, 10000);
    // This frame is a marker. The receiver's messages travel in order on one connection, so when
    // the frame passes the proxy, anything sent because of the birth has passed as well. The count
    // after it can be exact without waiting for something that should not happen.
    outlet.put(sampleRecord(1));
    QTRY_COMPARE_WITH_TIMEOUT(proxy.publishedOn(frameTopic), 1, 10000);
    QCOMPARE(proxy.configsPublished(), 18);
    // One subscription for the birth topic and one for the station's instance topic, each once.
    QCOMPARE(proxy.count(true, 8), 2);

    // Births again, right away: nothing new.
    for (int n = 0; n < 3; ++n)
        QVERIFY(publishOnce(broker.port(), birth, "online"));
    // The second argument asks for copies without the retained mark, so the one handed over at the
    // subscription is not counted. All three have to have reached the receiver before the marker
    // frame is put.
    QTRY_COMPARE_WITH_TIMEOUT(proxy.deliveredAndAcknowledged(birth.toUtf8(), false), 3, 10000);
    outlet.put(sampleRecord(2));
    QTRY_COMPARE_WITH_TIMEOUT(proxy.publishedOn(frameTopic), 2, 10000);
    // On a slow machine the births may have come after the quiet time, when a new announcement
    // would be right. The result would then say nothing, so the test is skipped and does not fail.
    if (sinceAnnounce.elapsed() >= 5000)
        QSKIP("the machine took longer than the quiet time for the births to reach the receiver");
    QCOMPARE(proxy.configsPublished(), 18);

    // Once the quiet time is over, a burst of births gets one announcement.
    QElapsedTimer waited;
    waited.start();
    // The three births already sent are in this count, because the proxy's count of deliveries
    // runs from the start of the connection and is compared with it further down.
    int births = 3;
    // It is not known to the millisecond when the quiet time ends, so births are sent until one of
    // them brings the announcement. The limit of 20 seconds keeps a receiver that never answers
    // from holding the test up; the comparison after the loop then fails.
    while (proxy.configsPublished() < 36 && waited.elapsed() < 20000) {
        QVERIFY(publishOnce(broker.port(), birth, "online"));
        ++births;
        // A birth each 100 ms until the announcement they ask for has come.
        (void)QTest::qWaitFor([&] { return proxy.configsPublished() >= 36; }, 100);
    }
    QCOMPARE(proxy.configsPublished(), 36);
    // Three more right after the second announcement, to show that it opens a quiet time of its
    // own just as the first did. births goes up with each, so the wait below knows the full number
    // to expect.
    for (int n = 0; n < 3; ++n, ++births)
        QVERIFY(publishOnce(broker.port(), birth, "online"));
    QTRY_COMPARE_WITH_TIMEOUT(proxy.deliveredAndAcknowledged(birth.toUtf8(), false), births, 10000);
    outlet.put(sampleRecord(3));
    QTRY_COMPARE_WITH_TIMEOUT(proxy.publishedOn(frameTopic), 3, 10000);
    // Still two announcements in all, 18 on connecting and 18 for the later births, after another
    // marker frame has gone through.
    QCOMPARE(proxy.configsPublished(), 36);
    // 8 is the packet type of SUBSCRIBE in MQTT. The count is still that of the start: a second
    // subscription to the birth topic would have brought the retained "online" again, and with it
    // the risk of announcing in a circle.
    QCOMPARE(proxy.count(true, 8), 2);
    outlet.finish(1000);
}

// The broker's retained copy of "online" is no server starting, however late it comes: here
// after the quiet time that covers a burst of births, the broker having been slow to take the
// subscription.
void DiscoveryTest::lateRetainedOnlineAnnouncesNothing()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    const QString birth = discovery + QStringLiteral("/status");
    QVERIFY(publishRetained(broker.port(), birth, "online"));
    MqttProxy proxy(broker.port());
    QVERIFY(proxy.port() != 0);
    // Must be set before the outlet starts, or the subscription could reach the broker at once and
    // the retained copy would come early, which is the case the test above already covers.
    proxy.holdSubscriptions(true);
    QTemporaryDir store;
    MqttSettings settings = settingsFor(proxy.port(), store);
    settings.discoveryPrefix = discovery;
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    // The station's instance topic and the birth topic: the subscriptions held, the receiver
    // takes its station once its look has waited long enough, and announces.
    QTRY_COMPARE_WITH_TIMEOUT(proxy.count(true, 8), 2, 20000);
    // The first announcement does not wait for the birth subscription to be granted: it comes
    // while that is still held back.
    QTRY_COMPARE_WITH_TIMEOUT(proxy.configsPublished(), 18, 10000);
    // Started once all 18 configs have been seen, so it shows no more time than has really passed
    // since the announcement. Here the quiet time must surely be over, where the test above needs
    // it surely still running and starts its clock earlier.
    QElapsedTimer sinceAnnounce;
    sinceAnnounce.start();
    // The quiet time after the announcement is over (5 s), whatever a slow machine adds.
    QTRY_VERIFY_WITH_TIMEOUT(sinceAnnounce.elapsed() > 6000, 10000);

    // The broker now gets the subscriptions and answers with the retained "online". The quiet time
    // can no longer hide it, so what keeps the receiver from announcing is that it looks at the
    // retained mark.
    proxy.holdSubscriptions(false);
    QTRY_COMPARE_WITH_TIMEOUT(proxy.deliveredAndAcknowledged(birth.toUtf8(), true), 1, 10000);
    // Whatever the copy made the receiver send goes out before a frame put now.
    outlet.put(sampleRecord(1));
    const QByteArray frameTopic = settings.frameTopic().toUtf8();
    QTRY_COMPARE_WITH_TIMEOUT(proxy.publishedOn(frameTopic), 1, 10000);
    // A second announcement would make 36 here. The marker frame has passed, so it is not just
    // late.
    QCOMPARE(proxy.configsPublished(), 18);
    QCOMPARE(proxy.count(true, 8), 2);
    outlet.finish(1000);
}

// A refused subscription takes away the renewal on a server's restart and nothing else. The
// operator has to be told, with the topic and the broker's code, while connecting and announcing
// go on.
void DiscoveryTest::refusedSubscriptionIsToldInWords()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttProxy proxy(broker.port());
    // Set before the outlet starts so that its first subscription already meets the refusal. The
    // code 128 in the expected text is the one MQTT 3.1.1 has for a failed subscription in a
    // SUBACK.
    proxy.refuseSubscriptions();
    QTemporaryDir store;
    MqttSettings settings = settingsFor(proxy.port(), store);
    settings.discoveryPrefix = discovery;
    MqttOutlet outlet;
    QStringList troubles;
    // Connected before start, so that a trouble told early is not missed. The test object is given
    // as context, and the list the lambda writes to outlives the outlet's last signal handled
    // here.
    connect(&outlet, &MqttOutlet::trouble, this, [&](const QString &m) { troubles << m; });
    // start succeeds even so: the broker's answer comes later and is told through the signal.
    QCOMPARE(outlet.start(settings), QString());
    QTRY_COMPARE_WITH_TIMEOUT(troubles.size(), 1, 10000);
    // The broker named as an operator writes its address, never the library's tcp://.
    QVERIFY2(troubles.first().startsWith(
                 QStringLiteral("Il broker MQTT mqtt://127.0.0.1:%1 non lascia seguire il topic "
                                "\"hadisc/status\": il broker rifiuta l'iscrizione (risposta "
                                "SUBACK del broker, codice 128). ")
                     .arg(proxy.port())),
             qPrintable(troubles.first()));
    // The announcement went out all the same.
    QTRY_COMPARE_WITH_TIMEOUT(proxy.configsPublished(), 18, 10000);
    outlet.finish(1000);
}

void DiscoveryTest::refusedConnectionIsToldInWords_data()
{
    // The code is what the broker answers to CONNECT and the words are what the operator must
    // read. Codes 5 and 135 mean the same in MQTT 3.1.1 and in MQTT 5 and share their words. Code
    // 6 has no meaning in 3.1.1, so the text says that the connection is refused and leaves the
    // number to explain the rest.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words");
    QTest::newRow("identifier rejected")
        << 2 << "il broker rifiuta l'identificativo del client (il nome della stazione)";
    QTest::newRow("server unavailable") << 3 << "il servizio MQTT del broker non è disponibile";
    QTest::newRow("bad user name or password")
        << 4 << "nome utente o password non accettati dal broker";
    QTest::newRow("not authorised")
        << 5 << "il broker non autorizza l'accesso (nome utente o password)";
    QTest::newRow("a code MQTT 3.1.1 does not name") << 6 << "il broker rifiuta la connessione";
    QTest::newRow("MQTT 5's not authorised")
        << 135 << "il broker non autorizza l'accesso (nome utente o password)";
}

// A broker that answers CONNECT with a refusal: the operator reads its reason, with its code,
// not a guess about the network.
void DiscoveryTest::refusedConnectionIsToldInWords()
{
    QFETCH(int, code);
    QFETCH(QString, words);
    // No broker is started for this test. The proxy itself answers each CONNECT with the code,
    // which a real mosquitto could not be made to do for every code in the table.
    MqttProxy proxy(0);
    proxy.refuseConnections(code);
    QTemporaryDir store;
    MqttOutlet outlet;
    QStringList told;
    connect(&outlet, &MqttOutlet::unreachable, this, [&](const QString &m) { told << m; });
    QCOMPARE(outlet.start(settingsFor(proxy.port(), store)), QString());
    // The time allowed is longer than for the other waits of this kind, as the outlet has to try,
    // be refused and decide to tell it. start itself has already returned without an error.
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 15000);
    const QString expected =
        QStringLiteral("%1 (risposta CONNACK del broker, codice %2)").arg(words).arg(code);
    QVERIFY2(told.first().contains(expected), qPrintable(told.first()));
    // This would be the wrong advice: something that sends a CONNACK does speak MQTT, and the
    // operator would go looking at the address or the network instead of the user name or the
    // station.
    QVERIFY2(!told.first().contains(QStringLiteral("non risponde come un broker MQTT")),
             qPrintable(told.first()));
    // 1 is the packet type of CONNECT. It shows that the refusal answered a real request; there
    // may be more than one, since nothing here stops the outlet from trying again.
    QVERIFY(proxy.count(true, 1) >= 1);
    outlet.finish(200);
}

void DiscoveryTest::everyTopicIsCheckedAtTheStart_data()
{
    // The arguments go on the command line and the file, when not empty, is the user's settings
    // file. Each refusal lists pieces of text that must all occur in the message, so a row can ask
    // for the setting to blame as well as for the limit passed.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("file");
    // Empty: started; otherwise what the refusal says (the setting, the limit).
    QTest::addColumn<QStringList>("refusal");
    // Longer than 65535 on its own, so whichever setting it is given to breaks the limit whatever
    // the rest of the topic is.
    const QString longName(70000, u'x');
    // Joins n one-letter levels with n - 1 slashes: levels(3) is "l/l/l". Levels this short keep
    // the topic far below the limit on its length, so that only their number can be at fault.
    auto levels = [](int n) {
        QStringList parts;
        for (int i = 0; i < n; ++i)
            parts << QStringLiteral("l");
        return parts.join(u'/');
    };
    // MQTT writes a text's length in two bytes, so a topic ends at 65535 bytes of UTF-8, not
    // characters. The limit on levels is a broker's and not the protocol's, and the two messages
    // say so in different words.
    const QString limit = QStringLiteral("oltre i 65535 che MQTT consente");
    const QString levelLimit = QStringLiteral("oltre i 201 che un broker accetta di solito");
    QTest::newRow("a station too long for its topics")
        << QStringList{QStringLiteral("--station"), longName} << QByteArray()
        << QStringList{QStringLiteral("il nome della stazione rende il topic"), limit};
    QTest::newRow("a prefix too long")
        << QStringList{QStringLiteral("--mqtt-topic"), longName} << QByteArray()
        << QStringList{QStringLiteral("il prefisso dei topic rende il topic"), limit};
    QTest::newRow("a discovery prefix too long")
        << QStringList{QStringLiteral("--mqtt-discovery"), longName} << QByteArray()
        << QStringList{QStringLiteral("il prefisso dell'annuncio alla domotica rende"), limit};
    // 30 000 "é": 60 000 bytes in a frame's topic, 180 000 in a config's (each byte "_c3", "_a9").
    const QString accented(30000, QChar(0xe9));
    // Passes by a margin of some five thousand bytes with the default prefix and the last level
    // added. Together with the next row it shows that the topics of the configs are checked only
    // when there will be configs.
    QTest::newRow("a station that fits its frames")
        << QStringList{QStringLiteral("--station"), accented} << QByteArray() << QStringList();
    QTest::newRow("the same station announced")
        << QStringList{QStringLiteral("--station"), accented, QStringLiteral("--mqtt-discovery")}
        << QByteArray()
        << QStringList{QStringLiteral("il nome della stazione rende il topic \"homeassistant/"),
                       limit};
    // A frame's topic: the prefix's levels, the station, "frame".
    QTest::newRow("199 levels of prefix: 201 in all")
        << QStringList{QStringLiteral("--mqtt-topic"), levels(199)} << QByteArray()
        << QStringList();
    // One level more than the row above and the message changes from none to a refusal, with the
    // number counted: 200 of the prefix, the station and the last level make 202.
    QTest::newRow("200 levels of prefix: 202 in all")
        << QStringList{QStringLiteral("--mqtt-topic"), levels(200)} << QByteArray()
        << QStringList{QStringLiteral("il prefisso dei topic rende il topic"),
                       QStringLiteral("di 202 livelli"), levelLimit};
    // A config's topic: the prefix's levels, the component, the entity, "config".
    QTest::newRow("198 levels of discovery prefix")
        << QStringList{QStringLiteral("--mqtt-discovery"), levels(198)} << QByteArray()
        << QStringList();
    // A config's topic adds three levels where a frame's adds two: 199 + 3 = 202 is refused here,
    // although 199 levels are accepted as a prefix for the frames.
    QTest::newRow("199 levels of discovery prefix")
        << QStringList{QStringLiteral("--mqtt-discovery"), levels(199)} << QByteArray()
        << QStringList{QStringLiteral("il prefisso dell'annuncio alla domotica rende"),
                       QStringLiteral("di 202 livelli"), levelLimit};
    // The same check for a value that comes from a file: the message then names the key, so that
    // the operator knows where to change it. 300 levels of prefix and two more make the 302.
    QTest::newRow("300 levels from the settings file")
        << QStringList() << QByteArray("mqtt-topic=" + levels(300).toUtf8() + "\n")
        << QStringList{QStringLiteral("chiave mqtt-topic: il prefisso dei topic rende"),
                       QStringLiteral("di 302 livelli")};
    // U+FFFE is one of Unicode's noncharacters, as are U+FFFF, the same last two places of the
    // other planes and the run from U+FDD0 to U+FDEF. The message gives the code point, because
    // the character itself could not be seen.
    QTest::newRow("U+FFFE in the station")
        << QStringList{QStringLiteral("--station"), QStringLiteral("linea") + QChar(0xfffe)}
        << QByteArray() << QStringList{QStringLiteral("il nome della stazione contiene U+FFFE")};
    QTest::newRow("U+FDD0 in the prefix")
        << QStringList{QStringLiteral("--mqtt-topic"), QStringLiteral("a") + QChar(0xfdd0)}
        << QByteArray() << QStringList{QStringLiteral("il prefisso dei topic contiene U+FDD0")};
    // U+1FFFF lies outside the first plane and takes two units in a QString, D83F and DFFF. A
    // check that looked at one unit at a time would miss it, and the code told would not be the
    // right one.
    QTest::newRow("U+1FFFF in the discovery prefix")
        << QStringList{QStringLiteral("--mqtt-discovery"),
                       QStringLiteral("ha") + QString::fromUcs4(U"\U0001FFFF")}
        << QByteArray()
        << QStringList{QStringLiteral("il prefisso dell'annuncio alla domotica contiene U+1FFFF")};
    // This row and the next hold the edges of the run: U+FDEF is still inside it, and U+FDCF, the
    // place just before U+FDD0, is accepted.
    QTest::newRow("U+FDEF, the last of the run, in the station")
        << QStringList{QStringLiteral("--station"), QString(QChar(0xfdef))} << QByteArray()
        << QStringList{QStringLiteral("U+FDEF")};
    QTest::newRow("U+FDCF, a character, in the station")
        << QStringList{QStringLiteral("--station"), QString(QChar(0xfdcf))} << QByteArray()
        << QStringList();
}

void DiscoveryTest::everyTopicIsCheckedAtTheStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, refusal);
    SettingsScene home;
    // The file has to be there before the command line is parsed, since parsing reads it. Its
    // folder does not exist in a fresh home and is made first.
    if (!file.isEmpty()) {
        QDir().mkpath(QFileInfo(home.userFile()).absolutePath());
        QFile settings(home.userFile());
        QVERIFY(settings.open(QIODevice::WriteOnly) && settings.write(file) == file.size());
    }
    // Nothing listens at the broker's address and nothing needs to: the check is made while
    // parsing, before any connection. The row's arguments come after the common ones.
    const CommandLine line = home.parse(
        QStringList{QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1")} + arguments);
    // An accepted row has to lead to a run with MQTT settings present. Checking the action alone
    // would let through a start that had quietly dropped MQTT.
    if (refusal.isEmpty()) {
        QVERIFY2(line.action == CommandLine::Action::Run, qPrintable(line.text.left(300)));
        QVERIFY(line.mqtt);
        return;
    }
    QCOMPARE(line.action, CommandLine::Action::Refused);
    for (const QString &words : refusal)
        QVERIFY2(line.text.contains(words), qPrintable(line.text.left(400)));
    // A long topic is shown by its two ends, not whole.
    QVERIFY2(line.text.size() < 1000, qPrintable(line.text.left(400)));
}

void DiscoveryTest::levelLimitIsTheBrokers_data()
{
    // A frame's topic adds the station and a last level to the prefix, so 199 gives 201 and 200
    // gives 202. The two rows stand on either side of the limit.
    QTest::addColumn<int>("prefixLevels");
    QTest::addColumn<bool>("taken");
    QTest::newRow("201 levels") << 199 << true;
    QTest::newRow("202 levels") << 200 << false;
}

// The limit checked at the start is mosquitto's own: a frame's topic of 201 levels goes through,
// one of 202 (here in the will, the station's status) ends the connection.
void DiscoveryTest::levelLimitIsTheBrokers()
{
    QFETCH(int, prefixLevels);
    QFETCH(bool, taken);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    // Follows "#" because the frames come on a different long prefix in each row. The probe stays
    // on "prova/probe", which "#" covers as well.
    MqttSubscriber everything(broker.port(), QStringLiteral("#"), QStringLiteral("tst-levels"));
    QVERIFY(listening(everything));
    QTemporaryDir store;
    MqttSettings settings = settingsFor(broker.port(), store);
    QStringList parts;
    for (int i = 0; i < prefixLevels; ++i)
        parts << QStringLiteral("l");
    settings.topicPrefix = parts.join(u'/');
    // checkTopics gives a value when it has an objection and none when all is well. This ties the
    // program's rule to the broker's behaviour seen below: if a broker with another limit were
    // used, one of the two halves would fail.
    QCOMPARE(checkTopics(settings).has_value(), !taken);

    MqttOutlet outlet;
    QStringList told;
    connect(&outlet, &MqttOutlet::unreachable, this, [&](const QString &m) { told << m; });
    // The outlet starts even with the topic that checkTopics objects to, which lets the test put
    // the long topic before the real broker and see what it does.
    QCOMPARE(outlet.start(settings), QString());
    outlet.put(sampleRecord(1));
    if (taken) {
        QTRY_COMPARE_WITH_TIMEOUT(everything.payloadsOn(settings.frameTopic()).size(), 1, 10000);
        QVERIFY(told.isEmpty());
    } else {
        // Waits for the outlet to tell that it cannot reach the broker. After that it must not be
        // connected, and the frame put before must not have come through.
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 15000);
        QVERIFY(!outlet.isConnected());
        QVERIFY(everything.payloadsOn(settings.frameTopic()).isEmpty());
    }
    outlet.finish(500);
}

void DiscoveryTest::dialogTurnsTheAnnouncingOnAndOff_data()
{
    // given and kept are the setting as a file holds it: no value for a missing key, "true" for on
    // with the usual prefix, "false" for off, and other text for on with that prefix. shownOn and
    // shownPrefix are what the dialog must make of it at first, startedPrefix what a start must
    // use, empty when nothing is announced.
    QTest::addColumn<std::optional<QString>>("given");
    QTest::addColumn<bool>("shownOn");
    QTest::addColumn<QString>("shownPrefix");
    // What the operator does: tick or untick the box, then type a prefix (or leave it).
    QTest::addColumn<bool>("turnOn");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::optional<QString>>("kept");
    QTest::addColumn<QString>("startedPrefix");
    // No value and "false" both leave the announcing off but are not the same: a box left off
    // where the files say nothing must not add a key, while a box turned off has to write "false"
    // to go against the "true" that was there.
    const std::optional<QString> none;
    QTest::newRow("nothing in the files, left off")
        << none << false << "" << false << "" << none << "";
    QTest::newRow("nothing in the files, turned on")
        << none << false << "" << true << "" << std::optional(QStringLiteral("true"))
        << "homeassistant";
    QTest::newRow("on, with a prefix of its own")
        << std::optional(QStringLiteral("casa")) << true << "casa" << true << "casa"
        << std::optional(QStringLiteral("casa")) << "casa";
    QTest::newRow("on, another prefix typed")
        << std::optional(QStringLiteral("true")) << true << "" << true << "impianto"
        << std::optional(QStringLiteral("impianto")) << "impianto";
    QTest::newRow("on, turned off") << std::optional(QStringLiteral("true")) << true << "" << false
                                    << "" << std::optional(QStringLiteral("false")) << "";
    QTest::newRow("off in the files, left off")
        << std::optional(QStringLiteral("false")) << false << "" << false << ""
        << std::optional(QStringLiteral("false")) << "";
}

// The dialog shows what the files say of the announcing and gives back what the operator set,
// as the file keeps it, and the next start announces (or not) under that prefix.
void DiscoveryTest::dialogTurnsTheAnnouncingOnAndOff()
{
    QFETCH(std::optional<QString>, given);
    QFETCH(bool, shownOn);
    QFETCH(QString, shownPrefix);
    QFETCH(bool, turnOn);
    QFETCH(QString, typed);
    QFETCH(std::optional<QString>, kept);
    QFETCH(QString, startedPrefix);
    SettingsValues values;
    values.mqtt = QStringLiteral("mqtt://127.0.0.1");
    values.mqttDiscovery = given;
    // No one sees or clicks this dialog: it is built with the values and its controls are worked
    // from the code.
    SettingsDialog dialog(values, {});
    // The two controls are found by object name. If one were renamed in the dialog the search
    // would give null, and the check below ends the test before the pointer is used.
    auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("mqttDiscovery"));
    auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("mqttDiscoveryPrefix"));
    QVERIFY(box && field);
    QCOMPARE(box->isChecked(), shownOn);
    QCOMPARE(field->text(), shownPrefix);
    // The prefix can be edited only while the announcing is on, first as the dialog opens and then
    // again after the box is changed below.
    QCOMPARE(field->isEnabled(), shownOn);
    box->setChecked(turnOn);
    QCOMPARE(field->isEnabled(), turnOn);
    // An empty typed text means that the operator leaves the field as it is, not that it is
    // cleared.
    if (!typed.isEmpty())
        field->setText(typed);
    // Text in the field becomes the value; a ticked box with an empty field becomes "true" and an
    // unticked one "false", except where there was no value before, which stays none.
    QCOMPARE(dialog.values().mqttDiscovery, kept);

    SettingsScene home;
    // The round trip: what the dialog gives back is written to the user's file, and the next start
    // reads it from there. A value that the dialog writes in one form and the parser expects in
    // another would be found here.
    QCOMPARE(writeDialogValues(home.userFile(), dialog.values()), QString());
    // No arguments are given, so the broker's address and the announcing both come from the file
    // just written.
    const CommandLine line = home.parse({});
    QCOMPARE(line.action, CommandLine::Action::Run);
    QVERIFY(line.mqtt);
    // A "true" has become the usual prefix "homeassistant" by now, other text is used as it is,
    // and off gives an empty prefix.
    QCOMPARE(line.mqtt->discoveryPrefix, startedPrefix);

    // Its key is one the other controls leave free.
    QMap<QChar, QStringList> keys;
    // Goes through every widget inside the dialog and takes the letter after "&", which Qt
    // underlines and uses as the Alt key. Widgets that are neither buttons nor labels give an
    // empty text, in which no "&" is found. Letters are put in lower case, since "&D" and "&d" are
    // the same key.
    for (QWidget *widget : dialog.findChildren<QWidget *>()) {
        QString text;
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            text = button->text();
        else if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        const qsizetype at = text.indexOf(u'&');
        // An "&" at the very end has no letter after it and is passed over, which also keeps the
        // index within the text.
        if (at >= 0 && at + 1 < text.size())
            keys[text.at(at + 1).toLower()] << text;
    }
    // The list must hold this one text: a second control with the same letter would add an entry,
    // and Qt would then move between the two instead of ticking the box.
    QCOMPARE(keys.value(u'd'), QStringList{QStringLiteral("Annuncia alla &domotica")});
}

// QApplication and not the plainer QCoreApplication, because the last test builds a dialog, and it
// has to exist before any widget does. The value returned is the number of failed tests, so zero
// tells the test runner that all went well. The .moc file included below holds the meta-object of
// DiscoveryTest, which is needed in this same source because the class is defined here and not in
// a header.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    DiscoveryTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_discovery.moc"
