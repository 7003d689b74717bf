#pragma once

#include <QString>

#include <functional>
#include <optional>

class QObject;

// What a plain TCP connection to the broker's address met, beside the client library's failed
// connect: the library says "TCP/TLS connect failure" alike for a name not found, a refused
// port and a TLS handshake that fails.
enum class BrokerReach { NameNotFound, Refused, Unreachable, Answered };

// Why the broker could not be connected, in Italian words: from the library's failure code (a
// CONNACK return code 1 to 5, or its own negative codes), what the probe met (none when there
// was none), and whether the connection was to be TLS. The library's own English text is left
// out: it says "TCP/TLS connect failure" alike for every cause the probe tells apart.
[[nodiscard]] QString brokerReason(int code, std::optional<BrokerReach> reach, bool tls);

// Whether the failure's reason needs the probe to be told in words: a code the broker itself
// sent (a refusal in its CONNACK) does not.
[[nodiscard]] bool needsProbe(int code);

// Why the broker refused a subscription, in Italian words, from its SUBACK's return code (128
// in MQTT 3.1.1; MQTT 5's reason codes where a broker sends those).
[[nodiscard]] QString subscriptionRefusal(int code);

// Tries a TCP connection to host:port, without waiting for it: `done` is called on `context`'s
// thread once it is known, within a few seconds; not at all when `context` goes first.
void probeBroker(const QString &host, int port, QObject *context,
                 std::function<void(BrokerReach)> done);
