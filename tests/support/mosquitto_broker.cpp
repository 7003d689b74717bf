/*
 * Runs a real mosquitto broker and its command-line clients as child processes. The constructor
 * writes the broker's configuration and addTlsListeners() and addPasswordFile() append to it, so
 * they come before start(), which hands the file to the process. MqttSubscriber turns the output
 * of a running mosquitto_sub into messages whenever it is asked for them, while retainedMessage()
 * and publishOnce() each run a client to its end. Processes are ended through one helper, which
 * asks with SIGTERM and turns to SIGKILL after 5 s.
 */
#include "mosquitto_broker.h"

#include "child_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The network module is not part of this build: plain sockets find the port and probe it.
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname() then tells. The socket is
    // closed again so that the broker can bind there; a result of 0 means failure and is caught in
    // start().
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool acceptsConnections(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

void endProcess(QProcess &process)
{
    // Only a child that still runs gets a signal (child_process.h checks its pid).
    if (!signalChild(process, SIGTERM))
        return;
    // The 5 s leave the broker time to save its store. The pid is checked anew before SIGKILL, as
    // the process may have ended in the meantime.
    if (!process.waitForFinished(5000) && signalChild(process, SIGKILL))
        process.waitForFinished(5000);
}

} // namespace

MosquittoBroker::MosquittoBroker() : port_(freePort())
{
    QFile config(dir_.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    QByteArray text = "listener " + QByteArray::number(port_) +
                      " 127.0.0.1\n"
                      "allow_anonymous true\n"
                      "persistence true\n"
                      // A subscriber that lags, as the tests' mosquitto_sub does behind a
                      // backlog of thousands of frames, would lose QoS 1 messages past the
                      // default queue of 1000; the tests count every one.
                      "max_queued_messages 0\n"
                      "persistence_location " +
                      QFile::encodeName(dir_.path()) + "/\n";
    // Started by root, the broker would become the mosquitto user, which cannot write its
    // store in our folder.
    if (geteuid() == 0)
        text += "user root\n";
    // Written out and closed when `config` goes at the end of the constructor, so the later
    // appends carry on from here.
    config.write(text);
}

MosquittoBroker::~MosquittoBroker()
{
    // The broker has to be gone before dir_ is removed, since its store lies in there.
    if (process_)
        endProcess(*process_);
}

namespace {

bool openssl(const QString &dir, const QStringList &arguments)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is false also when the program could not be started, so a missing openssl
    // ends here as a plain failure. The exit code means something only after a normal exit.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A key and a certificate for `name`, signed by the test's CA.
bool serverCertificate(const QString &dir, const QString &base, const QString &name)
{
    QFile ext(dir + u'/' + base + QStringLiteral(".ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // TLS clients look for the host name in the subjectAltName; openssl x509 takes it from this
    // extension file.
    ext.write("subjectAltName=DNS:" + name.toUtf8() + "\n");
    // Closed now, so that the text is on disk before openssl reads it.
    ext.close();
    // First a new key with a request, then the request signed with ca.pem and ca.key, which must
    // already be in `dir`. -nodes leaves the key without a passphrase, which the broker would
    // otherwise ask for. With base "server" the results are server.key and server.pem.
    return openssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out",
                         base + ".csr", "-subj", "/CN=" + name}) &&
           openssl(dir, {"x509", "-req", "-in", base + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                         "-CAcreateserial", "-days", "2", "-out", base + ".pem", "-extfile",
                         base + ".ext"});
}

} // namespace

bool MosquittoBroker::addTlsListeners()
{
    const QString dir = dir_.path();
    // The CA is made first because both certificates are signed with it. The configuration is
    // touched only once all the files exist, so a failure here leaves the plain listener's setup
    // as it was.
    if (!openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                       "ca.pem", "-days", "2", "-subj", "/CN=ricevitore test CA"}) ||
        !serverCertificate(dir, QStringLiteral("server"), QStringLiteral("localhost")) ||
        !serverCertificate(dir, QStringLiteral("other"), QStringLiteral("elsewhere.invalid")))
        return false;
    tlsPort_ = freePort();
    wrongNamePort_ = freePort();
    QFile config(dir_.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::Append))
        return false;
    // Full paths, because start() does not move the broker into this folder. In mosquitto's
    // configuration the certificate options belong to the listener named last, so each listener
    // line is followed by its own three.
    const QByteArray d = QFile::encodeName(dir);
    // Every loopback address: "localhost" may be ::1 as well as 127.0.0.1.
    for (const auto &[port, base] : {std::pair{tlsPort_, "server"}, {wrongNamePort_, "other"}})
        config.write("listener " + QByteArray::number(port) + "\n" + "cafile " + d +
                     "/ca.pem\ncertfile " + d + "/" + base + ".pem\nkeyfile " + d + "/" + base +
                     ".key\n");
    return true;
}

bool MosquittoBroker::addPasswordFile(const QString &user, const QString &password)
{
    const QString passwords = dir_.filePath(QStringLiteral("passwd"));
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // -b takes the password from the command line instead of asking a terminal; -c makes the file
    // anew, so it holds only the user of the latest call.
    tool.start(QStringLiteral("mosquitto_passwd"),
               {QStringLiteral("-b"), QStringLiteral("-c"), passwords, user, password});
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0)
        return false;
    QFile config(dir_.filePath(QStringLiteral("mosquitto.conf")));
    return config.open(QIODevice::Append) &&
           config.write("password_file " + QFile::encodeName(passwords) + "\n") > 0;
}

bool MosquittoBroker::start()
{
    // A second call must not put another broker on the same port.
    if (isRunning())
        return true;
    if (!dir_.isValid() || port_ == 0) {
        errorText_ = QStringLiteral("no temporary folder or no free port");
        return false;
    }
    // Replaces the process of an earlier run, which has ended by now; port, configuration and
    // store stay the same.
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), dir_.filePath(QStringLiteral("mosquitto.conf"))});
    if (!process_->waitForStarted(5000)) {
        errorText_ = process_->errorString();
        return false;
    }
    // A started process is not yet a listening one: a connection is tried every 20 ms, for up to
    // 10 s.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (process_->state() == QProcess::NotRunning)
            break;
        if (acceptsConnections(port_))
            return true;
        QThread::msleep(20);
    }
    // Lets QProcess take in the broker's last output; the channels are merged, so its error
    // messages are part of what is read.
    process_->waitForFinished(100);
    errorText_ = QString::fromLocal8Bit(process_->readAll());
    // A broker that runs but took no connection in time also gets here, and must not outlive the
    // failed start.
    endProcess(*process_);
    return false;
}

void MosquittoBroker::stop()
{
    if (process_)
        endProcess(*process_);
}

bool MosquittoBroker::isRunning() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

MqttSubscriber::MqttSubscriber(int port, QString topicFilter, QString clientId)
    : port_(port), filter_(std::move(topicFilter)), clientId_(std::move(clientId))
{
}

MqttSubscriber::~MqttSubscriber()
{
    if (process_)
        endProcess(*process_);
}

bool MqttSubscriber::start()
{
    process_ = std::make_unique<QProcess>();
    // Keeps the client's error messages out of the standard output that readOutput() takes apart.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // -v prints the topic before each payload, which readOutput() relies on; -c with a fixed -i is
    // what makes the session persistent.
    process_->start(QStringLiteral("mosquitto_sub"),
                    {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     QString::number(port_), QStringLiteral("-t"), filter_, QStringLiteral("-v"),
                     QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-c"),
                     QStringLiteral("-i"), clientId_});
    return process_->waitForStarted(5000);
}

bool MqttSubscriber::waitSubscribed(const QString &probeTopic, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (!payloadsOn(probeTopic).isEmpty())
            return true;
        // A probe sent before the subscription is in place is not delivered, so each round sends a
        // new one and gives it 10 times 20 ms to come back. More than one probe may therefore end
        // up among the messages.
        if (!publishOnce(port_, probeTopic, "probe"))
            return false;
        for (int i = 0; i < 10 && payloadsOn(probeTopic).isEmpty(); ++i)
            QTest::qWait(20);
    }
    // A last look, for a probe that came back just as the time ran out.
    return !payloadsOn(probeTopic).isEmpty();
}

void MqttSubscriber::readOutput()
{
    if (!process_)
        return;
    // Output comes in pieces of any size, so an unfinished line waits for its newline: from "a/b
    // 1\na/" one message is stored and "a/" is kept for the next call.
    partialLine_ += process_->readAllStandardOutput();
    qsizetype end;
    while ((end = partialLine_.indexOf('\n')) >= 0) {
        const QByteArray line = partialLine_.left(end);
        partialLine_.remove(0, end + 1);
        // The first space ends the topic: "a/b 1 2" gives topic "a/b" and payload "1 2". Topics
        // must therefore hold no space, and payloads no newline.
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            messages_.append({QString::fromUtf8(line), {}});
        else
            messages_.append({QString::fromUtf8(line.left(space)), line.mid(space + 1)});
    }
}

QList<ReceivedMessage> MqttSubscriber::messages()
{
    readOutput();
    return messages_;
}

QList<QByteArray> MqttSubscriber::payloadsOn(const QString &topic)
{
    QList<QByteArray> payloads;
    for (const ReceivedMessage &message : messages())
        if (message.topic == topic)
            payloads.append(message.payload);
    return payloads;
}

QByteArray retainedMessage(int port, const QString &topic)
{
    QProcess sub;
    // -C 1 ends the client after one message and -W 5 after five seconds without any; the longer
    // wait below is for a client that hangs.
    sub.start(QStringLiteral("mosquitto_sub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(port), QStringLiteral("-t"), topic, QStringLiteral("-C"),
               QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("5")});
    if (!sub.waitForFinished(10000)) {
        endProcess(sub);
        return {};
    }
    // The client adds a newline after the payload; trimmed() removes it, together with any blanks
    // at either end of the payload itself.
    return sub.readAllStandardOutput().trimmed();
}

bool publishOnce(int port, const QString &topic, const QByteArray &payload)
{
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(port), QStringLiteral("-t"), topic, QStringLiteral("-q"),
               QStringLiteral("1"), QStringLiteral("-m"), QString::fromUtf8(payload)});
    if (!pub.waitForFinished(10000)) {
        endProcess(pub);
        return false;
    }
    // At QoS 1 the client waits for the broker's acknowledgement before it ends, so exit code 0
    // means that the message was taken.
    return pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
}
