/*
 * Sits between an MQTT client and a broker on the loopback address, records the packets of both
 * directions and, as its switches say, loses, holds back or answers some itself. The constructor
 * starts one thread, in which serve() accepts a connection and relay() handles it to its end, so
 * clients are served one at a time. The record is shared with the test's thread and is touched
 * only under the lock. With broker port 0 nothing stands behind: a CONNECT is accepted here and
 * nothing is forwarded.
 */
#include "mqtt_proxy.h"

#include <cerrno>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The caller owns the socket returned and closes it; -1 means there is none to close.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take only a part, so the next round goes on from there.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The length of the first packet with its header, or 0 while it is not all there. The remaining
// length is coded in up to four bytes of seven bits, lowest first, the top bit saying that another
// follows: 0x30 0xC1 0x02 gives 65 + 2 * 128 = 321, and 324 with the three header bytes.
qsizetype packetLength(const QByteArray &bytes)
{
    qsizetype remaining = 0;
    int shift = 0;
    for (qsizetype i = 1; i < bytes.size() && i <= 4; ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        remaining |= qsizetype(byte & 0x7f) << shift;
        shift += 7;
        if ((byte & 0x80) == 0)
            return bytes.size() >= 1 + i + remaining ? 1 + i + remaining : 0;
    }
    return 0;
}

namespace {

// One whole packet from the front of `buffer`, or nothing until it is all there.
std::optional<QByteArray> takePacket(QByteArray &buffer)
{
    const qsizetype length = packetLength(buffer);
    // The shortest packet has two bytes, so 0 is free to mean "not yet".
    if (length == 0)
        return std::nullopt;
    QByteArray packet = buffer.left(length);
    buffer.remove(0, length);
    return packet;
}

// Two bytes, high one first, as MQTT writes lengths and packet ids: 0x01 0x2C is 300. Past the end
// it gives -1.
int word(const QByteArray &bytes, qsizetype at)
{
    return at + 1 < bytes.size() ? (static_cast<unsigned char>(bytes.at(at)) << 8) |
                                       static_cast<unsigned char>(bytes.at(at + 1))
                                 : -1;
}

// Needs a whole packet, as takePacket() hands it out. The upper half of the first byte is the
// type, the lowest bit the retain flag of a PUBLISH: 0x33 is a retained PUBLISH at QoS 1.
MqttProxy::Packet read(bool fromClient, const QByteArray &packet)
{
    const auto first = static_cast<unsigned char>(packet.at(0));
    MqttProxy::Packet p{fromClient, first >> 4, (first & 1) != 0, {}, {}, -1};
    // Steps over the length bytes, the last of which has its top bit clear; the body starts right
    // after it.
    qsizetype body = 1;
    while (static_cast<unsigned char>(packet.at(body)) & 128)
        ++body;
    ++body;
    if (p.type == 3) {
        const int topicLength = word(packet, body);
        p.topic = packet.mid(body + 2, topicLength);
        qsizetype rest = body + 2 + topicLength;
        // Only a PUBLISH at QoS 1 or 2 carries a packet id, between topic and payload; at QoS 0
        // the id stays -1.
        if (((first >> 1) & 3) != 0) {
            p.id = word(packet, rest);
            rest += 2;
        }
        p.payload = packet.mid(rest);
    } else if (p.type == 4 || p.type == 9) {
        p.id = word(packet, body);
    } else if (p.type == 8) {
        p.id = word(packet, body);
        // Only the first topic filter of a SUBSCRIBE is kept.
        p.topic = packet.mid(body + 4, word(packet, body + 2));
    }
    return p;
}

} // namespace

MqttProxy::MqttProxy(int brokerPort) : brokerPort_(brokerPort)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // Started last, because serve() needs the listener ready.
    thread_ = std::thread([this] { serve(); });
}

MqttProxy::~MqttProxy()
{
    // The thread polls for at most 50 ms at a time and then looks at this flag. The listener is
    // closed after the join, as the thread uses it until then.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

QList<MqttProxy::Packet> MqttProxy::packets() const
{
    std::lock_guard guard(lock_);
    return packets_;
}

int MqttProxy::count(bool fromClient, int type) const
{
    int n = 0;
    for (const Packet &p : packets())
        n += p.fromClient == fromClient && p.type == type;
    return n;
}

int MqttProxy::configsPublished() const
{
    int n = 0;
    for (const Packet &p : packets())
        n += p.fromClient && p.type == 3 && p.topic.endsWith("/config");
    return n;
}

int MqttProxy::publishedOn(const QByteArray &topic) const
{
    int n = 0;
    for (const Packet &p : packets())
        n += p.fromClient && p.type == 3 && p.topic == topic;
    return n;
}

int MqttProxy::deliveredAndAcknowledged(const QByteArray &topic, bool retained) const
{
    const QList<Packet> all = packets();
    int n = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Packet &p = all.at(i);
        if (p.fromClient || p.type != 3 || p.topic != topic || p.retained != retained)
            continue;
        bool acknowledged = false;
        // Searched only after the delivery: packet ids are used again, so an earlier PUBACK with
        // the same id belongs to another message. One delivery without its PUBACK makes the whole
        // answer -1, while 0 means nothing was delivered.
        for (qsizetype j = i + 1; j < all.size() && !acknowledged; ++j)
            acknowledged = all.at(j).fromClient && all.at(j).type == 4 && all.at(j).id == p.id;
        if (!acknowledged)
            return -1;
        ++n;
    }
    return n;
}

void MqttProxy::keep(const Packet &packet)
{
    std::lock_guard guard(lock_);
    packets_.append(packet);
}

void MqttProxy::serve()
{
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        if (!refusing) {
            if (brokerPort_ == 0) {
                relay(client, -1);
            } else if (const int broker = connectTo(brokerPort_); broker >= 0) {
                relay(client, broker);
                ::close(broker);
            }
        }
        ::close(client);
        // A cut ends one connection; the next client is relayed again.
        cut_ = false;
    }
}

void MqttProxy::relay(int client, int broker)
{
    QByteArray fromClientBytes, fromBrokerBytes;
    QList<QByteArray> held;
    char chunk[65536];
    while (!stop_ && !cut_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {broker, POLLIN, 0}};
        if (::poll(fds, broker >= 0 ? 2 : 1, 50) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Sent before anything new is read, so a held SUBSCRIBE stays ahead of what the client
        // sends next. The poll's timeout brings the loop here even when both sides are silent.
        if (!holdSubscribe_ && !held.isEmpty()) {
            for (const QByteArray &packet : std::as_const(held))
                if (!writeAll(broker, packet))
                    return;
            held.clear();
        }
        for (int side = 0; side < 2; ++side) {
            // A hang-up or an error is read too: read() then returns 0 or less, which ends the
            // relay.
            if (fds[side].fd < 0 || (fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t n = ::read(fds[side].fd, chunk, sizeof chunk);
            if (n <= 0)
                return;
            (side == 0 ? fromClientBytes : fromBrokerBytes).append(chunk, n);
        }
        // One read may bring several packets or a piece of one; the piece stays in its buffer for
        // the next round.
        while (std::optional<QByteArray> packet = takePacket(fromClientBytes))
            if (!fromClient(*packet, client, broker, held))
                return;
        while (std::optional<QByteArray> packet = takePacket(fromBrokerBytes)) {
            const Packet p = read(false, *packet);
            keep(p);
            // The broker has the message, but the client never learns of it. The PUBACK is in the
            // record all the same, since it was kept first.
            if (p.type == 4 && swallowing) {
                ++swallowed;
                continue;
            }
            if (!writeAll(client, *packet))
                return;
        }
    }
}

bool MqttProxy::fromClient(const QByteArray &packet, int client, int broker,
                           QList<QByteArray> &held)
{
    const Packet p = read(true, packet);
    keep(p);
    // The refusal is answered here and false closes the connection, so the broker never sees this
    // CONNECT.
    if (p.type == 1 && connackCode_ > 0) {
        const char connack[] = {0x20, 0x02, 0x00, static_cast<char>(connackCode_.load())};
        writeAll(client, QByteArray(connack, sizeof connack));
        return false;
    }
    if (p.type == 1 && broker < 0) {
        // Accepted, session not present.
        const char connack[] = {0x20, 0x02, 0x00, 0x00};
        return writeAll(client, QByteArray(connack, sizeof connack));
    }
    if (p.type == 8 && refuseSubscribe_) {
        // The SUBACK must repeat the id of the SUBSCRIBE, high byte first, for the client to match
        // them: 300 goes as 0x01 0x2C. The closing 0x80 is MQTT's code for a refused subscription.
        const char suback[] = {static_cast<char>(0x90), 0x03, static_cast<char>(p.id >> 8),
                               static_cast<char>(p.id & 0xff), static_cast<char>(0x80)};
        return writeAll(client, QByteArray(suback, sizeof suback));
    }
    if (p.type == 8 && holdSubscribe_ && broker >= 0) {
        held.append(packet);
        return true;
    }
    // Recorded and counted but not passed on, while the connection stays up: at QoS 1 the client
    // waits for a PUBACK that does not come.
    if (p.type == 3 && losing) {
        ++lost;
        return true;
    }
    // Nothing behind: the rest is read without a word.
    return broker < 0 || writeAll(broker, packet);
}
