/*
 * Turns the daemon's TOML text into a Config, or into one error with the line it stands on, and
 * later loads the files that Config names. parseConfig hands the parsed root to readSections,
 * which passes each table to its reader; the table readers give readTable a list of keys, each
 * with a small reader of its own. A reader returns nothing on success and a Fault otherwise, and
 * the first Fault goes straight back up to become the ConfigError. readStartFiles is a separate,
 * later step on a parsed Config: tokens, webhook secrets, TLS files and the folder of an SQLite
 * database are looked at there, so a wrong path passes the parse and fails at that point.
 */
#include <app/Config.h>

#include <net/DottedIPv4.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>
#include <QUrl>

#include <toml++/toml.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

namespace gw {

namespace {

using std::chrono::milliseconds;

// A value that does not do: the line it stands on and what is wrong.
struct Fault {
    // toml++ counts lines from 1; 0 stands for a fault with no line to point at, such as a text
    // without a [[box]].
    int line = 0;
    QString message;
};

int lineOf(const toml::source_region& region)
{
    return static_cast<int>(region.begin.line);
}

int lineOf(const toml::node& node)
{
    return lineOf(node.source());
}

// toml++ holds its text as UTF-8, and a string_view need not end in a zero byte, so the size goes
// along with the pointer.
QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Timers take at most INT_MAX milliseconds (a little over 596 hours).
constexpr qint64 kMaxDurationMs = std::numeric_limits<int>::max();

// "500ms", "10s", "5m", "1h", "30d": digits, then one unit.
std::optional<milliseconds> parseDuration(QStringView text, qint64 maxMs = kMaxDurationMs)
{
    struct Unit {
        QStringView suffix;
        qint64 ms;
    };
    // "ms" before "m" and "s": the longest suffix that matches.
    static constexpr Unit kUnits[] = {{u"ms", 1}, {u"s", 1000}, {u"m", 60'000}, {u"h", 3'600'000}, {u"d", 86'400'000}};
    // The first suffix that matches settles the outcome, since each path after it returns. A text
    // with no unit, such as "10", matches none and is refused below the loop.
    for (const Unit& unit : kUnits) {
        if (!text.endsWith(unit.suffix))
            continue;
        const QStringView digits = text.chopped(unit.suffix.size());
        // Ten digits at most keep value under 10^10, so the sum below cannot overflow a qint64. A
        // bare "ms" leaves no digits and is refused.
        if (digits.isEmpty() || digits.size() > 10)
            return std::nullopt;
        qint64 value = 0;
        for (const QChar c : digits) {
            // ASCII digits alone pass: "-1s", "1.5s" and "1 s" are all refused here.
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        // The limit is divided instead of the value multiplied, so the test itself cannot
        // overflow. For hours 2147483647 / 3600000 gives 596: "596h" passes and "597h" does not.
        if (value > maxMs / unit.ms)
            return std::nullopt;
        // Zero is a valid result, as from "0s"; a caller that needs more than that checks its own
        // lower bound.
        return milliseconds(value * unit.ms);
    }
    return std::nullopt;
}

// The readers of one kind of value; each says what it wanted when the value
// does not do.
std::optional<Fault> readString(const toml::node& node, QString& out)
{
    // as_string gives null for a node of another type, and nothing is converted: a bare 5 is not
    // taken for "5".
    const auto* value = node.as_string();
    if (!value)
        return Fault{lineOf(node), QStringLiteral("a text in quotes is expected")};
    out = qs(value->get());
    return std::nullopt;
}

// A file's name: an empty one names no file.
std::optional<Fault> readNonEmpty(const toml::node& node, QString& out)
{
    if (auto fault = readString(node, out))
        return fault;
    // out already holds the empty text when this refuses it, so after a Fault the target is not
    // fit for use; parseConfig drops the whole Config then.
    if (out.isEmpty())
        return Fault{lineOf(node), QStringLiteral("a file's name is expected, not \"\"")};
    return std::nullopt;
}

// Both bounds are included. out is written only once the value fits, so a field that holds its
// default can be passed directly. A float such as 5.0 is no integer to toml++ and is refused.
std::optional<Fault> readInteger(const toml::node& node, qint64 min, qint64 max, qint64& out)
{
    const auto* value = node.as_integer();
    if (!value)
        return Fault{lineOf(node), QStringLiteral("a whole number is expected")};
    const qint64 v = value->get();
    if (v < min || v > max)
        return Fault{lineOf(node), QStringLiteral("must be from %1 to %2").arg(min).arg(max)};
    out = v;
    return std::nullopt;
}

// The upper limit comes from parseDuration's default, the longest a timer can take; min is the
// caller's own.
std::optional<Fault> readDuration(const toml::node& node, milliseconds min, milliseconds& out)
{
    QString text;
    // The line of the inner fault is kept, but its message gives way to one that shows the form of
    // a duration.
    if (auto fault = readString(node, text))
        return Fault{fault->line, QStringLiteral("a duration such as \"500ms\", \"10s\", \"5m\" or \"1h\" is expected")};
    const auto value = parseDuration(text);
    if (!value)
        return Fault{lineOf(node), QStringLiteral("\"%1\" is not a duration such as \"500ms\", \"10s\", \"5m\" or \"1h\" "
                                                  "(at most 596h)").arg(text)};
    if (*value < min)
        return Fault{lineOf(node), QStringLiteral("must be at least %1ms").arg(min.count())};
    out = *value;
    return std::nullopt;
}

// How long the store keeps what is settled: no timer waits that long, so
// the limit is that of a day count, not of a timer.
constexpr qint64 kMaxKeepMs = 36'500LL * 86'400'000;

// Works as readDuration does, with a limit that does not fit an int but does fit a qint64: 36500
// days are 3153600000000 ms. Divided by the 86400000 ms of a day that is 36500 exactly, so
// "36500d" passes and "36501d" does not.
std::optional<Fault> readKeep(const toml::node& node, milliseconds& out)
{
    QString text;
    if (auto fault = readString(node, text))
        return Fault{fault->line, QStringLiteral("a duration such as \"12h\" or \"30d\" is expected")};
    const auto value = parseDuration(text, kMaxKeepMs);
    if (!value)
        return Fault{lineOf(node), QStringLiteral("\"%1\" is not a duration such as \"12h\" or \"30d\" "
                                                  "(at most 36500d)").arg(text)};
    if (*value < std::chrono::minutes(1))
        return Fault{lineOf(node), QStringLiteral("must be at least 1m")};
    out = *value;
    return std::nullopt;
}

// TOML's own true and false are wanted; 1 or "true" in quotes is refused.
std::optional<Fault> readBool(const toml::node& node, bool& out)
{
    const auto* value = node.as_boolean();
    if (!value)
        return Fault{lineOf(node), QStringLiteral("true or false is expected")};
    out = value->get();
    return std::nullopt;
}

// Port 0 is refused here, though readListen takes it. The range is checked before the cast, so
// narrowing to quint16 loses nothing.
std::optional<Fault> readPort(const toml::node& node, quint16& out)
{
    qint64 v = 0;
    if (auto fault = readInteger(node, 1, 65535, v))
        return fault;
    out = static_cast<quint16>(v);
    return std::nullopt;
}

// The upper bound is int's own, which makes the cast below lossless.
std::optional<Fault> readInt(const toml::node& node, int min, int& out)
{
    qint64 v = 0;
    if (auto fault = readInteger(node, min, std::numeric_limits<int>::max(), v))
        return fault;
    out = static_cast<int>(v);
    return std::nullopt;
}

// "127.0.0.1:8590" or "[::1]:8590".
std::optional<Fault> readListen(const toml::node& node, Config& config)
{
    QString text;
    if (auto fault = readString(node, text))
        return fault;
    // The last colon parts the port, since an IPv6 address has colons of its own: "[::1]:8590"
    // splits at index 5 into "[::1]" and "8590". With no colon, or one at the very start, host
    // stays empty and is refused below.
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = colon > 0 ? text.first(colon) : QString();
    bool hostOk = false;
    QHostAddress address;
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        // One character cannot be both brackets, so host has at least two here and the length is
        // not negative.
        host = host.sliced(1, host.size() - 2);
        hostOk = address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol;
    } else {
        // setAddress alone would also take an IPv6 address without brackets, where the port cannot
        // be told from the last group; hence the dotted form is asked for first.
        hostOk = platform::isDottedIPv4(host) && address.setAddress(host);
    }
    bool portOk = false;
    // portOk stays false when there is no colon, and toInt clears it for text that is no number.
    // Port 0 passes, which to a socket's bind means a free port of the system's choice.
    const int portValue = colon > 0 ? text.sliced(colon + 1).toInt(&portOk) : 0;
    if (!hostOk || !portOk || portValue < 0 || portValue > 65535)
        return Fault{lineOf(node), QStringLiteral("\"%1\" is not an address and port such as \"127.0.0.1:8590\"").arg(text)};
    // Both fields are set after both halves have passed, so a refused text leaves neither changed.
    config.listenAddress = address;
    config.listenPort = static_cast<quint16>(portValue);
    return std::nullopt;
}

// One table's keys, each with its reader: a key that is not listed is refused,
// so that a misspelt key is not silently left at its default.
template <typename Target>
struct Key {
    // A view of a string literal in the caller's list, which lives as long as the program.
    std::string_view name;
    // A std::function and not a plain pointer, because readBox and readWebhook pass lambdas that
    // capture local flags.
    std::function<std::optional<Fault>(const toml::node&, Target&)> read;
};

// Walks the keys present in the text, not those in the list: a key left out has no reader called
// and its field keeps the value target came with. A caller that needs a key must therefore check
// for it afterwards. toml++ keeps a table sorted by key, so of two faults the one whose key sorts
// first is reported, not the one on the earlier line.
template <typename Target>
std::optional<Fault> readTable(const toml::table& table, const std::string_view tableName,
                               const std::initializer_list<Key<Target>>& keys, Target& target)
{
    for (const auto& [key, node] : table) {
        const Key<Target>* known = nullptr;
        for (const Key<Target>& k : keys) {
            if (k.name == key.str())
                known = &k;
        }
        if (!known)
            return Fault{lineOf(key.source()),
                         QStringLiteral("unknown key \"%1\" in [%2]").arg(qs(key.str()), qs(tableName))};
        if (auto fault = known->read(node, target))
            return fault;
    }
    return std::nullopt;
}

// Reads the keys one by one; what two of them must agree on is left to readHttp, which runs its
// check when the whole table has been read.
std::optional<Fault> readHttpKeys(const toml::table& table, Config& config)
{
    return readTable<Config>(table, "http",
                             {{"listen", readListen},
                              {"tokenFile", [](const toml::node& n, Config& c) { return readString(n, c.tokenFile); }},
                              {"openMetrics", [](const toml::node& n, Config& c) { return readBool(n, c.openMetrics); }},
                              {"tlsCertFile",
                               [](const toml::node& n, Config& c) {
                                   // Noted before the value is read, for two later users: the pair
                                   // check in readHttp, and readTlsFiles, which names this line
                                   // when the file itself will not do.
                                   c.tlsCertFileLine = lineOf(n);
                                   return readNonEmpty(n, c.tlsCertFile);
                               }},
                              {"tlsKeyFile",
                               [](const toml::node& n, Config& c) {
                                   c.tlsKeyFileLine = lineOf(n);
                                   return readNonEmpty(n, c.tlsKeyFile);
                               }},
                              {"maxConnections",
                               [](const toml::node& n, Config& c) { return readInt(n, 1, c.maxConnections); }},
                              {"maxConnectionsPerClient",
                               [](const toml::node& n, Config& c) { return readInt(n, 1, c.maxConnectionsPerClient); }},
                              {"name",
                               [](const toml::node& n, Config& c) -> std::optional<Fault> {
                                   if (auto fault = readString(n, c.name))
                                       return fault;
                                   // Leaving the key out keeps the name the Config came with; an
                                   // empty text is not taken as a wish for that.
                                   if (c.name.isEmpty())
                                       return Fault{lineOf(n), QStringLiteral("the daemon's name may not be empty")};
                                   return std::nullopt;
                               }}},
                             config);
}

// Keys come in sorted order, not as a pair, so the two are compared after both had their turn.
// readNonEmpty refuses "", so an empty name here means the key was not given, and the fault takes
// the line of the one that was.
std::optional<Fault> readHttp(const toml::table& table, Config& config)
{
    if (auto fault = readHttpKeys(table, config))
        return fault;
    // A certificate is no use without its key, nor a key without it.
    if (config.tlsCertFile.isEmpty() != config.tlsKeyFile.isEmpty())
        return config.tlsCertFile.isEmpty()
                   ? Fault{config.tlsKeyFileLine, QStringLiteral("tlsKeyFile needs tlsCertFile beside it")}
                   : Fault{config.tlsCertFileLine, QStringLiteral("tlsCertFile needs tlsKeyFile beside it")};
    return std::nullopt;
}

std::optional<Fault> readStore(const toml::table& table, Config& config)
{
    return readTable<Config>(
        table, "store",
        {{"database",
          [](const toml::node& n, Config& c) -> std::optional<Fault> {
              if (auto fault = readString(n, c.database))
                  return fault;
              // The form only: the store reads the PostgreSQL text itself, and
              // says what is wrong with it without repeating a password.
              const bool sqlite = c.database.startsWith(u"sqlite:") && c.database.size() > 7;
              const bool postgres = c.database.startsWith(u"postgresql://") || c.database.startsWith(u"postgres://")
                                    || (c.database.contains(u'=') && !c.database.contains(u"://"));
              if (!sqlite && !postgres) {
                  const bool secret = c.database.contains(u'@') || c.database.contains(u"password");
                  return Fault{lineOf(n), QStringLiteral("%1 is not a database such as "
                                                         "\"sqlite:/var/lib/ncsmsd/ncsmsd.db\", "
                                                         "\"postgresql://ncsmsd@/ncsmsd?host=/run/postgresql\" or "
                                                         "\"host=/run/postgresql dbname=ncsmsd\"")
                                              .arg(secret ? QStringLiteral("the text given")
                                                          : u'"' + c.database + u'"')};
              }
              return std::nullopt;
          }},
         {"synchronous",
          [](const toml::node& n, Config& c) -> std::optional<Fault> {
              QString text;
              if (auto fault = readString(n, text))
                  return fault;
              if (text != u"normal" && text != u"full")
                  return Fault{lineOf(n), QStringLiteral("must be \"normal\" or \"full\"")};
              c.synchronousFull = text == u"full";
              return std::nullopt;
          }},
         {"maxQueued",
          [](const toml::node& n, Config& c) {
              // The upper bound is that of the type itself, so what this refuses is zero and
              // below.
              return readInteger(n, 1, std::numeric_limits<qint64>::max(), c.maxQueued);
          }},
         // Renewed every third of it: shorter than a second, a stall of the
         // server or the machine would let another daemon settle live sends.
         {"lease", [](const toml::node& n, Config& c) { return readDuration(n, milliseconds(1000), c.lease); }}},
        config);
}

// These durations go through readDuration and so end at 596h, unlike those of readRetention. A
// busyDelay of "0s" is allowed, while backoff must be at least 1ms.
std::optional<Fault> readRetry(const toml::table& table, Config& config)
{
    return readTable<Config>(
        table, "retry",
        {{"maxAttempts", [](const toml::node& n, Config& c) { return readInt(n, 1, c.retry.maxAttempts); }},
         {"backoff", [](const toml::node& n, Config& c) { return readDuration(n, milliseconds(1), c.retry.backoff); }},
         {"busyDelay", [](const toml::node& n, Config& c) { return readDuration(n, milliseconds(0), c.retry.busyDelay); }}},
        config);
}

// "0s" is accepted as a window, but a bare 0 is not: readDuration wants text with a unit even
// there.
std::optional<Fault> readInbox(const toml::table& table, Config& config)
{
    return readTable<Config>(
        table, "inbox",
        {{"dedupeWindow", [](const toml::node& n, Config& c) { return readDuration(n, milliseconds(0), c.dedupeWindow); }}},
        config);
}

// Each of the three goes through readKeep, so it is at least 1m and may be far longer than a timer
// could wait.
std::optional<Fault> readRetention(const toml::table& table, Config& config)
{
    return readTable<Config>(
        table, "retention",
        {{"messages", [](const toml::node& n, Config& c) { return readKeep(n, c.retention.messages); }},
         {"inbox", [](const toml::node& n, Config& c) { return readKeep(n, c.retention.inbox); }},
         {"events", [](const toml::node& n, Config& c) { return readKeep(n, c.retention.events); }}},
        config);
}

std::optional<Fault> readBox(const toml::table& table, BoxConfig& box)
{
    // readTable does not report a missing key, so these flags note which of the required ones were
    // read. The lambdas hold them by reference, which is sound because readTable calls them before
    // it returns.
    bool named = false;
    bool addressed = false;
    auto fault = readTable<BoxConfig>(
        table, "box",
        {{"name",
          [&named](const toml::node& n, BoxConfig& b) -> std::optional<Fault> {
              if (auto fault = readString(n, b.name))
                  return fault;
              if (b.name.isEmpty())
                  return Fault{lineOf(n), QStringLiteral("a box's name may not be empty")};
              named = true;
              return std::nullopt;
          }},
         {"address",
          [&addressed](const toml::node& n, BoxConfig& b) -> std::optional<Fault> {
              if (auto fault = readString(n, b.address))
                  return fault;
              const std::optional<quint32> ip = platform::parseDottedIPv4(b.address);
              if (!ip)
                  return Fault{lineOf(n), QStringLiteral("\"%1\" is not a dotted IPv4 address").arg(b.address)};
              // Each frame must reach one box: a broadcast or multicast
              // address would have every box on the network send it.
              if (*ip == 0 || *ip == 0xFFFFFFFFu || (*ip >> 28) == 0xE)
                  return Fault{lineOf(n), QStringLiteral("\"%1\" is not the address of one box").arg(b.address)};
              addressed = true;
              return std::nullopt;
          }},
         {"port", [](const toml::node& n, BoxConfig& b) { return readPort(n, b.port); }},
         {"transport",
          [](const toml::node& n, BoxConfig& b) -> std::optional<Fault> {
              QString text;
              if (auto fault = readString(n, text))
                  return fault;
              if (text != u"udp" && text != u"tcp")
                  return Fault{lineOf(n), QStringLiteral("must be \"udp\" or \"tcp\"")};
              b.udp = text == u"udp";
              return std::nullopt;
          }},
         {"localPort", [](const toml::node& n, BoxConfig& b) { return readPort(n, b.localPort); }},
         {"edition",
          [](const toml::node& n, BoxConfig& b) -> std::optional<Fault> {
              qint64 v = 0;
              if (auto fault = readInteger(n, 1, 2, v))
                  return fault;
              // readInteger has let through 1 or 2 and nothing else, so two branches are enough.
              b.edition = v == 1 ? Edition::V1 : Edition::V2;
              return std::nullopt;
          }},
         {"sendTimeout", [](const toml::node& n, BoxConfig& b) { return readDuration(n, milliseconds(1), b.sendTimeout); }},
         {"minInterval", [](const toml::node& n, BoxConfig& b) { return readDuration(n, milliseconds(0), b.minInterval); }},
         {"parkAfter", [](const toml::node& n, BoxConfig& b) { return readInt(n, 1, b.parkAfter); }},
         {"parkFor", [](const toml::node& n, BoxConfig& b) { return readDuration(n, milliseconds(0), b.parkFor); }}},
        box);
    if (fault)
        return fault;
    // The name is checked before the address, because the message about a missing address shows
    // it.
    if (!named)
        return Fault{lineOf(table), QStringLiteral("the [[box]] has no name")};
    if (!addressed)
        return Fault{lineOf(table), QStringLiteral("box \"%1\" has no address").arg(box.name)};
    return std::nullopt;
}

std::optional<Fault> readBoxes(const toml::node& node, Config& config)
{
    // A table written [box] is no array and is refused here, as is an empty array, which toml++
    // does not count as an array of tables. This test is also what lets the loop dereference
    // as_table() without looking.
    const auto* array = node.as_array();
    if (!array || !array->is_array_of_tables())
        return Fault{lineOf(node), QStringLiteral("box must be written as [[box]] tables")};
    QSet<QString> names;
    // Over UDP a box is known by its address and port alone: two boxes there
    // on one local port could not be told apart.
    QSet<QString> endpoints;
    for (const toml::node& element : *array) {
        // A new BoxConfig for each element, so that keys left out take the defaults and not the
        // values of the box before.
        BoxConfig box;
        if (auto fault = readBox(*element.as_table(), box))
            return fault;
        if (names.contains(box.name))
            return Fault{lineOf(element), QStringLiteral("a second box named \"%1\"").arg(box.name)};
        names.insert(box.name);
        // Over UDP the local port is part of the text, so one address and port may be used twice
        // from different local ports. Over TCP it is left out, and the second such box is refused.
        // The leading word keeps the two kinds apart: one address may serve a UDP box and a TCP
        // box.
        const QString endpoint = box.udp
            ? QStringLiteral("udp %1:%2 on %3").arg(box.address).arg(box.port).arg(box.localPort)
            : QStringLiteral("tcp %1:%2").arg(box.address).arg(box.port);
        if (endpoints.contains(endpoint))
            return Fault{lineOf(element), QStringLiteral("box \"%1\" has the address and port of another box (%2)")
                                              .arg(box.name, endpoint)};
        endpoints.insert(endpoint);
        // A box is added after all its checks, so config.boxes holds complete boxes in the order
        // of the file.
        config.boxes.append(box);
    }
    return std::nullopt;
}

std::optional<Fault> readWebhook(const toml::table& table, WebhookConfig& webhook)
{
    // As in readBox, these note the required keys, here all three of them.
    bool hasUrl = false;
    bool hasEvents = false;
    bool hasSecret = false;
    auto fault = readTable<WebhookConfig>(
        table, "webhook",
        {{"url",
          [&hasUrl](const toml::node& n, WebhookConfig& w) -> std::optional<Fault> {
              if (auto fault = readString(n, w.url))
                  return fault;
              const QUrl url(w.url, QUrl::StrictMode);
              const QString scheme = url.scheme();
              // Shown without its user, password and query: they may hold a credential.
              if (!url.isValid() || url.isRelative() || (scheme != u"http" && scheme != u"https")
                  || url.host().isEmpty())
                  return Fault{lineOf(n), QStringLiteral("\"%1\" is not an http:// or https:// URL with a host")
                                              .arg(shownWebhookUrl(w.url))};
              hasUrl = true;
              return std::nullopt;
          }},
         {"events",
          [&hasEvents](const toml::node& n, WebhookConfig& w) -> std::optional<Fault> {
              const auto* array = n.as_array();
              const QString expected = QStringLiteral("events must list some of \"sent\", \"failed\", \"unknown\" "
                                                      "and \"incoming\"");
              // An empty list would leave the webhook with nothing to post, so it is refused like
              // a value that is no list.
              if (!array || array->empty())
                  return Fault{lineOf(n), expected};
              for (const toml::node& element : *array) {
                  QString name;
                  // The reader's own message is dropped: the list of event names helps more than
                  // "a text in quotes".
                  if (readString(element, name))
                      return Fault{lineOf(element), expected};
                  const auto event = webhookEventFromName(name);
                  if (!event)
                      return Fault{lineOf(element), QStringLiteral("unknown event \"%1\": %2").arg(name, expected)};
                  // Keeps each event at most once in w.events.
                  if (w.events.contains(*event))
                      return Fault{lineOf(element), QStringLiteral("the event \"%1\" is listed twice").arg(name)};
                  w.events.append(*event);
              }
              hasEvents = true;
              return std::nullopt;
          }},
         {"secretFile",
          [&hasSecret](const toml::node& n, WebhookConfig& w) -> std::optional<Fault> {
              // Only the name is taken here; readStartFiles opens the file and checks what it
              // holds.
              if (auto fault = readString(n, w.secretFile))
                  return fault;
              if (w.secretFile.isEmpty())
                  return Fault{lineOf(n), QStringLiteral("secretFile may not be empty")};
              hasSecret = true;
              return std::nullopt;
          }}},
        webhook);
    if (fault)
        return fault;
    // The receiver tells the gateway's posts from anyone else's by the
    // signature alone: a webhook without a secret would take anyone's.
    if (!hasUrl)
        return Fault{lineOf(table), QStringLiteral("the [[webhook]] has no url")};
    // Comes after the check for a url, so the message has one to show.
    if (!hasEvents)
        return Fault{lineOf(table), QStringLiteral("webhook %1 has no events").arg(shownWebhookUrl(webhook.url))};
    if (!hasSecret)
        return Fault{lineOf(table), QStringLiteral("webhook %1 has no secretFile").arg(shownWebhookUrl(webhook.url))};
    return std::nullopt;
}

std::optional<Fault> readWebhooks(const toml::node& node, Config& config)
{
    const auto* array = node.as_array();
    if (!array || !array->is_array_of_tables())
        return Fault{lineOf(node), QStringLiteral("webhook must be written as [[webhook]] tables")};
    QSet<QString> urls;
    for (const toml::node& element : *array) {
        WebhookConfig webhook;
        if (auto fault = readWebhook(*element.as_table(), webhook))
            return fault;
        // The URL names the receiver's events in the store.
        const QString key = QUrl(webhook.url).toString(QUrl::FullyEncoded);
        if (urls.contains(key))
            return Fault{lineOf(element),
                         QStringLiteral("a second webhook with the url %1").arg(shownWebhookUrl(webhook.url))};
        urls.insert(key);
        config.webhooks.append(webhook);
    }
    return std::nullopt;
}

std::optional<Fault> readSections(const toml::table& root, Config& config)
{
    using Section = std::optional<Fault> (*)(const toml::table&, Config&);
    // Sections capture nothing, so a plain function pointer will do and the table below can be
    // constexpr.
    struct Entry {
        std::string_view name;
        Section read;
    };
    static constexpr Entry kSections[] = {
        {"http", readHttp}, {"store", readStore}, {"retry", readRetry}, {"inbox", readInbox},
        {"retention", readRetention}};
    for (const auto& [key, node] : root) {
        // box and webhook are handled before the lookup because they are arrays of tables; the
        // readers in kSections take a single table.
        if (key.str() == "box") {
            if (auto fault = readBoxes(node, config))
                return fault;
            continue;
        }
        if (key.str() == "webhook") {
            if (auto fault = readWebhooks(node, config))
                return fault;
            continue;
        }
        const Entry* known = nullptr;
        for (const Entry& e : kSections) {
            if (e.name == key.str())
                known = &e;
        }
        if (!known)
            return Fault{lineOf(key.source()), QStringLiteral("unknown table or key \"%1\"").arg(qs(key.str()))};
        const auto* table = node.as_table();
        // Catches a section's name used as a plain key, as in http = 5. The one arg() fills both
        // places marked %1.
        if (!table)
            return Fault{lineOf(node), QStringLiteral("%1 must be a table, [%1]").arg(qs(key.str()))};
        if (auto fault = known->read(*table, config))
            return fault;
    }
    if (config.boxes.isEmpty())
        return Fault{0, QStringLiteral("no [[box]] is configured")};
    return std::nullopt;
}

}  // namespace

// The machine's host name, or a fixed name when the system reports an empty one.
QString Config::defaultName()
{
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("ncsmsd") : host;
}

std::variant<Config, ConfigError> parseConfig(const QByteArray& toml)
{
    // toml++ reports a syntax error by throwing; it ends here, as a value.
    try {
        // The parameter toml does not get in the way of the namespace: before "::" the compiler
        // looks up namespaces and types alone. The view spans the caller's bytes without copying
        // them.
        const toml::table root = toml::parse(std::string_view(toml.constData(), static_cast<size_t>(toml.size())));
        Config config;
        if (auto fault = readSections(root, config))
            return ConfigError{fault->line, fault->message};
        return config;
    } catch (const toml::parse_error& error) {
        // parse_error is itself a std::exception, so its handler must stand first, or the line
        // would be lost.
        return ConfigError{lineOf(error.source()), qs(error.description())};
    } catch (const std::exception& error) {
        // Other exceptions know nothing of lines, so 0 is given.
        return ConfigError{0, QString::fromLocal8Bit(error.what())};
    }
}

// An empty file is valid TOML: it parses to an empty root and ends in the fault that no [[box]] is
// configured.
std::variant<Config, ConfigError> readConfigFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ConfigError{0, QStringLiteral("cannot be read: %1").arg(file.errorString())};
    return parseConfig(file.readAll());
}

namespace {

// Why a file of secrets may not be read: it is gone, no plain file, or every
// user may read it; nothing when it will do.
std::optional<QString> privateFileFault(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info{};
    // stat follows symbolic links, so the type and mode judged below are those of the target and
    // not of the link.
    if (::stat(native.constData(), &info) != 0)
        return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    // A folder's mode says nothing about who may read a secret: it holds none.
    if (!S_ISREG(info.st_mode))
        return S_ISDIR(info.st_mode) ? QStringLiteral("%1 is a folder, not a file").arg(path)
                                     : QStringLiteral("%1 is not a plain file").arg(path);
    // Anyone who can read a token can send messages in its name, anyone who
    // can read a webhook's secret can sign what its receiver believes, and
    // anyone who holds the TLS key can pose as this gateway.
    if ((info.st_mode & S_IROTH) != 0)
        return QStringLiteral("%1 is readable by every user (mode %2); make it chmod 640 or tighter")
            .arg(path)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    // Of the permission bits only the one for other users decides: 0640 gets here, while 0644 is
    // refused above. The message shows the mode as four octal digits, with the file type masked
    // off.
    return std::nullopt;
}

// The lines of a file of secrets that are neither blank nor comments; the
// reason when it cannot be read or every user may read it.
std::variant<QList<QByteArray>, QString> readPrivateLines(const QString& path)
{
    // Checked before the file is opened, so nothing is taken from one that every user may read.
    if (auto why = privateFileFault(path))
        return *why;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    QList<QByteArray> lines;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // Trimming also drops the carriage return of a CRLF line and any blanks around a token. A
        // '#' marks a comment only at the start of the trimmed line: "ab#1" is kept whole, and a
        // token cannot begin with '#'.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        lines.append(line);
    }
    // The list may be empty; both callers turn that into a reason of their own.
    return lines;
}

// The certificate and its key, as the API's listener will present them; the
// reason names the line that set the file at fault, and never shows the key.
std::optional<QString> readTlsFiles(const Config& config, StartFiles& files)
{
    // key and why are filled in by one arg() call, so a "%1" that happens to stand in a path is
    // not taken for a place to fill.
    const auto at = [](int line, const char* key, const QString& why) {
        return QStringLiteral("line %1: %2 %3").arg(line).arg(QLatin1String(key), why);
    };
    QFile cert(config.tlsCertFile);
    // Tested before open, so that a folder gets this plain reason and not the system's error text.
    // The certificate skips privateFileFault: a TLS server shows it to those who connect.
    if (QFileInfo(config.tlsCertFile).isDir())
        return at(config.tlsCertFileLine, "tlsCertFile", QStringLiteral("%1 is a folder, not a file").arg(cert.fileName()));
    if (!cert.open(QIODevice::ReadOnly))
        return at(config.tlsCertFileLine, "tlsCertFile", QStringLiteral("%1: %2").arg(cert.fileName(), cert.errorString()));
    // Takes all the certificates in the file, in their order, so a chain can follow the first one.
    // A file without any gives an empty list, not an error.
    files.tlsCertificates = QSslCertificate::fromData(cert.readAll(), QSsl::Pem);
    if (files.tlsCertificates.isEmpty() || files.tlsCertificates.front().isNull())
        return at(config.tlsCertFileLine, "tlsCertFile",
                  QStringLiteral("%1 holds no PEM certificate").arg(cert.fileName()));
    // Unlike the certificate, the key must pass the test for private files before it is opened.
    if (auto why = privateFileFault(config.tlsKeyFile))
        return at(config.tlsKeyFileLine, "tlsKeyFile", *why);
    QFile key(config.tlsKeyFile);
    if (!key.open(QIODevice::ReadOnly))
        return at(config.tlsKeyFileLine, "tlsKeyFile", QStringLiteral("%1: %2").arg(key.fileName(), key.errorString()));
    const QByteArray pem = key.readAll();
    // QSslKey must be told the algorithm and gives a null key when the PEM does not fit, so EC is
    // tried and then RSA; the first key that is not null stays in files.tlsKey.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        files.tlsKey = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!files.tlsKey.isNull())
            break;
    }
    // No passphrase is passed above, so an encrypted key stays null as well and ends here.
    if (files.tlsKey.isNull())
        return at(config.tlsKeyFileLine, "tlsKeyFile",
                  QStringLiteral("%1 holds no unencrypted PEM private key (EC or RSA)").arg(key.fileName()));
    return std::nullopt;
}

}  // namespace

std::variant<QList<QByteArray>, QString> readTokenFile(const QString& path)
{
    auto read = readPrivateLines(path);
    // When read holds a reason, get_if gives null, the test fails and the reason is returned
    // unchanged below. One or more tokens are accepted.
    if (const auto* tokens = std::get_if<QList<QByteArray>>(&read); tokens && tokens->isEmpty())
        return QStringLiteral("%1 holds no token").arg(path);
    return read;
}

std::variant<QByteArray, QString> readSecretFile(const QString& path)
{
    auto read = readPrivateLines(path);
    if (auto* why = std::get_if<QString>(&read))
        return *why;
    // The reason has been returned above, so get cannot throw here.
    const QList<QByteArray>& lines = std::get<QList<QByteArray>>(read);
    if (lines.isEmpty())
        return QStringLiteral("%1 holds no secret").arg(path);
    // Which of two would sign? The receiver could not tell either.
    if (lines.size() > 1)
        return QStringLiteral("%1 holds %2 lines besides comments; a webhook's secret is one line").arg(path).arg(lines.size());
    // The line has been trimmed, so blanks at its ends are not part of the secret.
    return lines.front();
}

// Stops at the first thing that fails and returns its reason; what was loaded until then is
// dropped with files.
std::variant<StartFiles, QString> readStartFiles(const Config& config)
{
    StartFiles files;
    const auto tokens = readTokenFile(config.tokenFile);
    if (const auto* why = std::get_if<QString>(&tokens))
        return QStringLiteral("the token file: %1").arg(*why);
    files.tokens = std::get<QList<QByteArray>>(tokens);
    for (const WebhookConfig& w : config.webhooks) {
        const auto secret = readSecretFile(w.secretFile);
        if (const auto* why = std::get_if<QString>(&secret))
            return QStringLiteral("the secret of webhook %1: %2").arg(shownWebhookUrl(w.url), *why);
        // Follows the order of config.webhooks, and a failed secret ends the function, so the
        // secret at one index belongs to the webhook at the same index.
        files.secrets.append(std::get<QByteArray>(secret));
    }
    // readHttp lets the two TLS files be set together or not at all, so asking for the certificate
    // is enough.
    if (!config.tlsCertFile.isEmpty()) {
        if (auto why = readTlsFiles(config, files))
            return *why;
    }
    // SQLite makes the file but not its folder; PostgreSQL's server is asked
    // nothing here, the start reaches it when it opens the store.
    const QString sqlite = QStringLiteral("sqlite:");
    // SQLite's ":memory:" database lives in memory and has no folder to check.
    if (config.database.startsWith(sqlite) && config.database != u"sqlite::memory:") {
        // "sqlite:/var/lib/ncsmsd/ncsmsd.db" gives "/var/lib/ncsmsd"; a relative path is resolved
        // against the working directory. The database file itself need not exist yet.
        const QString folder = QFileInfo(config.database.mid(sqlite.size())).absolutePath();
        struct stat info{};
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
            return QStringLiteral("the database's folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        if (!S_ISDIR(info.st_mode))
            return QStringLiteral("the database's folder %1 is no folder").arg(folder);
    }
    return files;
}

// Reads text such as "backoff=10ms,timeout=2s" into times; fields not named keep their values.
// Parts are applied as they are read, so when a reason comes back, those before the faulty one
// have already been written.
std::optional<QString> readWebhookTestTimes(const QString& text, WebhookTimes& times)
{
    struct Entry {
        QStringView name;
        // A pointer to the member, so that one assignment below serves all the names.
        std::chrono::milliseconds WebhookTimes::*field;
    };
    static constexpr Entry kEntries[] = {{u"backoff", &WebhookTimes::backoff},
                                         {u"maxBackoff", &WebhookTimes::maxBackoff},
                                         {u"giveUpAfter", &WebhookTimes::giveUpAfter},
                                         {u"timeout", &WebhookTimes::timeout}};
    // Empty parts are skipped: an empty text or a trailing comma changes nothing.
    for (QStringView part : QStringView(text).split(u',', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        // Without an '=' eq is -1, and std::max turns that into an empty name, which matches no
        // entry; left(-1) would take the whole part.
        const QStringView name = part.left(std::max<qsizetype>(eq, 0)).trimmed();
        const Entry* entry = nullptr;
        for (const Entry& e : kEntries) {
            if (e.name == name)
                entry = &e;
        }
        const auto value = eq > 0 ? parseDuration(part.mid(eq + 1).trimmed()) : std::nullopt;
        // parseDuration accepts "0s", so zero is refused here.
        if (!entry || !value || value->count() <= 0)
            return QStringLiteral("\"%1\" is not NAME=DURATION with NAME one of backoff, maxBackoff, giveUpAfter, "
                                  "timeout").arg(part.toString());
        // When a name is given twice, the later value stands.
        times.*(entry->field) = *value;
    }
    return std::nullopt;
}

}  // namespace gw
