// The configuration tool's window under random orders of events: clicks on
// every control, dialogs opened and closed, panel edits, timer ticks, and
// replies, acknowledgements and junk from devices on the loopback, also while
// a save waits inside its own event loop or the confirmation box is open,
// and the keyboard moving the list's selection. After every step the window must
// still hold together: each listed device has its record, no key is listed
// twice, the save button is usable exactly when nothing runs, the status bar's
// lamp tells the socket's state, and only the tool's own messages appear.
//
// Reproducible: the seed is printed; NC_RANDOM_SEED=<seed> replays the run and
// NC_RANDOM_STEPS=<n> sets its length.

#include <model/CollectionNC.h>
#include <protocol/config/SetCommand.h>
#include <ui/Dialogs.h>
#include <ui/EditionInfo.h>
#include <ui/FrmInput.h>
#include <ui/frmMain.h>
#include <widgets/IpAddressEdit.h>
#include <widgets/Shell.h>
#include <widgets/StatusBar.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

using tidewell::frmMain;

namespace {

constexpr int kDevices = 6;        // 127.0.0.10 ..
constexpr int kJunkPeers = 3;      // 127.0.0.200 ..
// stepSave draws a slow plan only while m_slowSaves is below this, and the count goes up when the
// device takes the set command, not when the plan is chosen.
constexpr int kSlowSaveCap = 3;    // each one costs the full 3000 ms
constexpr int kSearchWaitCap = 8;  // each one costs up to the search's 2000 ms
constexpr int kDefaultSteps = 10000;
const QHostAddress kNobody(QStringLiteral("127.0.0.99"));  // no device listens there

// How the device answers the set command of one save.
enum class SavePlan {
    AckOne,           // every token in one datagram
    AckSplit,         // the tokens spread over several datagrams
    AckWrongFirst,    // another device confirms everything first, then the right one
    AckMissing,       // one token never comes: the deadline ends the save
    AckNone,          // nothing comes back
    CloseDuringWait,  // the user closes the window while the save waits
};

// Slow plans are the ones whose save runs into its deadline. They count against kSlowSaveCap and
// leave pauses between their nested steps.
bool isSlow(SavePlan plan)
{
    return plan == SavePlan::AckMissing || plan == SavePlan::AckNone;
}

const char* planName(SavePlan plan)
{
    // Indexed by the enumerator's value, so the names must stay in the order of SavePlan and gain
    // an entry with each new plan.
    static const char* const names[] = {"ack-one", "ack-split", "ack-wrong-first", "ack-missing", "ack-none",
                                        "close-during-wait"};
    return names[static_cast<int>(plan)];
}

// One simulated device or other sender: a UDP socket on its own loopback address.
struct Peer {
    // Owned by m_lan, not by the Peer: destroying a Peer leaves its socket open until the test
    // object goes.
    QUdpSocket* socket = nullptr;
    QHostAddress address;
    bool device = false;     // answers the hub's query
    // Counted when the datagram arrives, which can be after the tool has already reported success.
    // The run therefore compares it with expectedSaves at the end, with a retry, and not after
    // each save.
    int saveCommands = 0;    // "AT&W" received
    int expectedSaves = 0;   // successful saves the tool reported for this device
    QString text() const { return address.toString(); }
    // The address the device reports: its LAN, not the loopback it answers from.
    QString lanAddress() const { return QStringLiteral("192.168.1.%1").arg(address.toIPv4Address() & 0xFF); }
};

QStringList ackTokens()
{
    // The tokens come from the tool's own field table, so a field added there is acknowledged by
    // the simulated devices and compared after a save without a change here.
    QStringList tokens;
    for (const tidewell::SetField& f : tidewell::setFields())
        tokens << f.token.toString();
    return tokens;
}

// "AT+TSMAC=v;+TSLIPADDR=v;...;" CR LF as the device reads it: tag to value.
QHash<QString, QByteArray> readSetCommand(QByteArray data)
{
    // For example "AT+TSMAC=1A;+TSPT=0;" with its CR LF gives "+TSMAC" -> "1A" and "+TSPT" -> "0".
    // The tags keep their plus sign, since Message_Shown looks them up by the token's full text.
    QHash<QString, QByteArray> fields;
    const qsizetype cr = data.indexOf("\r\n");
    // Cuts the line end and then the two letters "AT", so that the first tag has the same form as
    // the others.
    data = data.left(cr).mid(2);
    for (const QByteArray& piece : data.split(';')) {
        // Splits at the first equals sign, so a value may contain another one. The empty piece
        // after a closing semicolon has none and drops out; a tag that comes twice keeps its last
        // value.
        const qsizetype eq = piece.indexOf('=');
        if (eq > 0)
            fields.insert(QString::fromLatin1(piece.left(eq)), piece.mid(eq + 1));
    }
    return fields;
}

}  // namespace

// Everything runs in one thread. randomEventOrder draws steps from a weighted table; a save step
// blocks inside the window's own event loop, and from there the simulated devices, driven by
// socket signals and timers, run further steps and send the acknowledgements. A problem does not
// stop the code where it is found: fail() records it, and the step loop ends on the next turn.
class RandomTidewell : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void randomEventOrder();
    void cleanup();

private:
    using Step = void (RandomTidewell::*)();
    struct StepKind {
        const char* name;
        // The chance of a step is its weight over the sum of its table, so a weight has a
        // different share in the main, nested and question tables. Zero means that the step is
        // never picked.
        int weight;
        Step run;
        bool nestable;  // may run while a save waits
    };

    // Network of peers.
    bool bindPeers();
    Peer* addPeer(const QHostAddress& address, bool device, bool anyAddress);
    void Peer_ReadyRead(Peer* peer);
    bool fromThisMachine(const QHostAddress& sender) const;
    void sendToWindow(Peer& peer, const QByteArray& bytes);
    QByteArray goodReply(const Peer& peer);
    QByteArray badReply();
    QByteArray junk();
    Peer& randomPeer(bool devicesOnly);

    // The save's other side.
    void Device_SetCommand(Peer* peer, const QByteArray& data);
    void continueSave(quint64 id);
    void sendAcks(Peer& target, SavePlan plan);

    // Dialogs reached from a timer while their exec() runs.
    template <typename Dialog>
    void whenModal(std::function<void(Dialog*)> act, int tries = 500);

    // Steps.
    void runSteps(int count, const std::vector<StepKind>& table, bool nested);
    void runOneStep(const std::vector<StepKind>& table, bool nested);
    void stepSearchOne();
    void stepSearchAll();
    void stepSave();
    void stepClickItem();
    void stepDeselect();
    void stepLbaud();
    void stepEdit();
    void stepReply();
    void stepBadReply();
    void stepStrayAck();
    void stepJunk();
    void stepForeignPort();
    void stepTimer2();
    void stepTimer1();
    void stepNetConfig();
    void stepAbout();
    void stepIdle();
    void stepWaitSearchEnd();
    void stepComSetWhileBusy();
    void stepKeyboardSelect();
    void stepEditAddress();
    bool Question_Asked(const QString& text);
    void makeRisky();
    qsizetype panelLength() const;
    void clickItem(QListWidgetItem* item);
    void letEventsRun(int ms);
    void closeDuringSave();

    // Checks.
    QString brokenInvariant();
    void check(const QString& where);
    void fail(const QString& what);
    void Message_Shown(const QString& text);
    QString randomValue();
    quint32 below(quint32 n) { return m_rng.bounded(n); }
    void note(const QString& line);

    std::vector<StepKind> m_steps;
    std::vector<StepKind> m_nestedSteps;
    std::vector<StepKind> m_questionSteps;  // what can happen while the modal question is open

    // All of the test's choices are drawn from this one generator in the order in which the code
    // runs. A draw that is added, removed or moved changes what an old seed replays from that
    // point on.
    QRandomGenerator m_rng;
    quint32 m_seed = 0;
    std::unique_ptr<frmMain> m_window;
    QObject m_lan;  // owns the peers' sockets
    // Held by pointer so that a Peer keeps its address while the vector grows: the readyRead
    // lambdas, m_hub and ActiveSave::peer all keep raw pointers to it.
    std::vector<std::unique_ptr<Peer>> m_peers;
    Peer* m_hub = nullptr;
    QUdpSocket* m_foreign = nullptr;  // sends from a port that is not the devices' port
    // Zero until the hub is bound; the system then picks a free port, and all later peers bind to
    // the same one.
    quint16 m_port = 0;
    bool m_inNamespace = false;
    QHostAddress m_namespaceHost;

    // Set just before the click on ComSet and taken by Device_SetCommand when the command arrives.
    // A click that sends nothing leaves it set, so stepSave clears it again after the click.
    std::optional<SavePlan> m_nextPlan;
    struct ActiveSave {
        // Lets a timer tell its own save from a later one, since a single shot cannot be taken
        // back once its save is over.
        quint64 id = 0;
        Peer* peer = nullptr;
        SavePlan plan = SavePlan::AckOne;
        int nestedLeft = 0;
        bool acksSent = false;
        QHash<QString, QByteArray> fields;
    };
    // Set from the arrival of the set command until stepSave's click has returned. Message_Shown
    // relies on it still being set when the success message appears, because that happens inside
    // the click.
    std::optional<ActiveSave> m_active;
    quint64 m_saveIds = 0;
    int m_slowSaves = 0;
    int m_searchWaits = 0;
    int m_savesStarted = 0;
    int m_savesSucceeded = 0;
    int m_depth = 0;

    QStringList m_messages;
    QStringList m_unexpectedMessages;
    // Holds the first failure, with its step number; once it is not empty, no further step of the
    // main loop starts.
    QString m_failure;
    std::deque<QString> m_history;
    int m_stepNumber = 0;
    QStringList m_tokens;
    platform::MessageHook m_previousMessageHook;
    platform::QuestionHook m_previousQuestionHook;
    // Empty during the random run, where the answer is drawn; the closing scenario sets it to true
    // so that the confirmation box cannot stop its save.
    std::optional<bool> m_forcedAnswer;
    int m_questions = 0;
    int m_confirmed = 0;
    int m_keyboardSelections = 0;
    QString m_selectedAtSave;  // the item that was selected when the save was clicked
    platform::OpenHook m_previousOpenHook;
};

void RandomTidewell::initTestCase()
{
    platform::setProgramTitle(tidewell::edition().title);
    bool ok = false;
    m_seed = qEnvironmentVariable("NC_RANDOM_SEED").toUInt(&ok);
    // An unset variable and one that is not an unsigned number both leave ok false and lead to a
    // fresh seed.
    if (!ok)
        m_seed = QRandomGenerator::global()->generate();
    m_rng.seed(m_seed);
    qInfo("seed %u (replay with NC_RANDOM_SEED=%u)", m_seed, m_seed);

    m_namespaceHost = QHostAddress(qEnvironmentVariable("NC_NETNS_HOST"));
    // The address is null when the variable is unset or not an address. Without a namespace a
    // broadcast would leave this machine, so this flag also decides the weight of search-all and
    // the hub's bind address.
    m_inNamespace = !m_namespaceHost.isNull();
    qInfo(m_inNamespace ? "inside a namespace of this run: the search of all devices is clicked too"
                        : "on the plain loopback: the search of all devices (a broadcast) is never clicked");
    m_tokens = ackTokens();

    // The weights add up to 322, or 331 inside a namespace. A save has 30 of 322, about 9 in 100
    // steps, or some 930 in the default 10000. The order of the rows matters as well as the
    // weights, since runOneStep walks them from the top: moving a row changes the replay of a
    // seed.
    m_steps = {
        {"search-one", 18, &RandomTidewell::stepSearchOne, true},
        {"search-all", m_inNamespace ? 9 : 0, &RandomTidewell::stepSearchAll, true},
        {"save", 30, &RandomTidewell::stepSave, false},
        {"click-item", 36, &RandomTidewell::stepClickItem, true},
        {"deselect", 3, &RandomTidewell::stepDeselect, true},
        {"lbaud-dblclick", 6, &RandomTidewell::stepLbaud, true},
        {"edit", 42, &RandomTidewell::stepEdit, true},
        {"reply", 30, &RandomTidewell::stepReply, true},
        {"bad-reply", 9, &RandomTidewell::stepBadReply, true},
        {"stray-ack", 12, &RandomTidewell::stepStrayAck, true},
        {"junk", 24, &RandomTidewell::stepJunk, true},
        {"foreign-port", 3, &RandomTidewell::stepForeignPort, true},
        {"timer2-tick", 9, &RandomTidewell::stepTimer2, true},
        {"timer1-tick", 9, &RandomTidewell::stepTimer1, true},
        {"net-config", 6, &RandomTidewell::stepNetConfig, true},
        {"about", 6, &RandomTidewell::stepAbout, true},
        {"idle", 24, &RandomTidewell::stepIdle, true},
        {"wait-search-end", 1, &RandomTidewell::stepWaitSearchEnd, false},
        {"comset-while-busy", 6, &RandomTidewell::stepComSetWhileBusy, true},
        {"keyboard-select", 24, &RandomTidewell::stepKeyboardSelect, true},
        {"edit-address", 24, &RandomTidewell::stepEditAddress, true},
    };
    // The modal box takes the user's input: only the network and the timers
    // reach the window while it is open.
    static const QStringList whileAsked = {u"reply"_s, u"bad-reply"_s, u"stray-ack"_s, u"junk"_s, u"foreign-port"_s,
                                           u"timer2-tick"_s, u"timer1-tick"_s, u"idle"_s};
    // The smaller tables hold copies in the same order. "save" and "wait-search-end" stay out of
    // the nested table. The question table is chosen by name, so a step renamed above but not in
    // whileAsked would silently leave it.
    for (const StepKind& kind : m_steps) {
        if (kind.nestable)
            m_nestedSteps.push_back(kind);
        if (whileAsked.contains(QLatin1StringView(kind.name)))
            m_questionSteps.push_back(kind);
    }
}

void RandomTidewell::cleanup()
{
    // After a full run the window is already gone; this matters when a failed check left the test
    // function early. It goes before the hooks are put back, so that a message box raised on the
    // way down still goes to the test and does not block the run.
    m_window.reset();
    platform::setMessageHook(m_previousMessageHook);
    platform::setQuestionHook(m_previousQuestionHook);
    platform::setOpenHook(m_previousOpenHook);
    tidewell::ReleaseDevicesNC();
    QVERIFY(QApplication::topLevelWidgets().isEmpty() || std::none_of(
        QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
        [](const QWidget* w) { return w->isVisible(); }));
}

// --- peers -------------------------------------------------------------------

Peer* RandomTidewell::addPeer(const QHostAddress& address, bool device, bool anyAddress)
{
    // Returns null when the address cannot be bound, for example because the machine has no such
    // loopback address. The socket then stays with m_lan, unconnected, and the caller gives up.
    auto peer = std::make_unique<Peer>();
    peer->socket = new QUdpSocket(&m_lan);
    peer->address = address;
    peer->device = device;
    const QHostAddress bindTo = anyAddress ? QHostAddress(QHostAddress::AnyIPv4) : address;
    // Sharing is needed because the hub may hold the wildcard address on the very port that the
    // devices then bind on their own addresses.
    if (!peer->socket->bind(bindTo, m_port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        return nullptr;
    if (m_port == 0)
        m_port = peer->socket->localPort();
    Peer* raw = peer.get();
    connect(peer->socket, &QUdpSocket::readyRead, this, [this, raw] { Peer_ReadyRead(raw); });
    m_peers.push_back(std::move(peer));
    return raw;
}

bool RandomTidewell::bindPeers()
{
    // The hub takes the queries to 127.0.0.1 (and inside a namespace the
    // limited broadcast) and has every device answer; the devices and the junk
    // senders share its port, so that their datagrams never move the tool's
    // remote port.
    m_peers.clear();
    // Zero makes the hub's bind choose the port, so the hub has to be added before the others,
    // which take over its choice.
    m_port = 0;
    m_hub = addPeer(QHostAddress(QHostAddress::LocalHost), false, m_inNamespace);
    if (!m_hub)
        return false;
    for (int i = 0; i < kDevices; ++i) {
        if (!addPeer(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i)), true, false))
            return false;
    }
    for (int i = 0; i < kJunkPeers; ++i) {
        if (!addPeer(QHostAddress(QStringLiteral("127.0.0.%1").arg(200 + i)), false, false))
            return false;
    }
    m_foreign = new QUdpSocket(&m_lan);
    return m_foreign->bind(QHostAddress(QStringLiteral("127.0.0.150")), 0);
}

bool RandomTidewell::fromThisMachine(const QHostAddress& sender) const
{
    // Reduced to IPv4 first, so that an IPv4 address mapped into IPv6 compares equal as well. The
    // namespace's host address counts too, because a broadcast leaves with that as its sender and
    // not with a loopback address.
    const QHostAddress v4(sender.toIPv4Address());
    return v4.isInSubnet(QHostAddress(QHostAddress::LocalHost), 8) || (m_inNamespace && v4 == m_namespaceHost);
}

void RandomTidewell::Peer_ReadyRead(Peer* peer)
{
    // Reads until nothing is left: QUdpSocket does not signal readyRead again while an announced
    // datagram remains unread.
    while (peer->socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = peer->socket->receiveDatagram();
        // Answer nobody but the tool on this machine.
        if (!fromThisMachine(datagram.senderAddress()))
            continue;
        const QByteArray data = datagram.data();
        if (data == "AT+TSQ\r\n") {
            if (peer == m_hub) {
                for (const auto& device : m_peers) {
                    // Each device answers the hub's query 8 times in 10, so a search finds 4.8 of
                    // the six on average, and the list changes from one search to the next.
                    if (device->device && below(10) < 8)
                        sendToWindow(*device, goodReply(*device));
                }
            } else {
                // A query sent straight to one address is answered each time, also by the junk
                // senders. They can therefore become listed devices and be saved like the others.
                sendToWindow(*peer, goodReply(*peer));
            }
        } else if (data.startsWith("AT+TSMAC=")) {
            Device_SetCommand(peer, data);
        } else if (data == "AT&W\r\n") {
            ++peer->saveCommands;
            // The tool gets an answer to the store command half of the time, so both its coming
            // and its absence are part of the run.
            if (below(2))
                sendToWindow(*peer, "OK\r\n");
        } else {
            fail(QStringLiteral("%1 received an unknown datagram: %2").arg(peer->text(), QString::fromLatin1(data.left(80))));
        }
    }
}

void RandomTidewell::sendToWindow(Peer& peer, const QByteArray& bytes)
{
    if (!m_window)
        return;
    // The port is read anew for each datagram, since closing and reopening the window's socket can
    // change it.
    const qint32 port = m_window->socket().LocalPort();
    if (port <= 0)
        return;  // closed: the datagram would be lost anyway
    peer.socket->writeDatagram(bytes, QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
}

Peer& RandomTidewell::randomPeer(bool devicesOnly)
{
    // Draws again until the peer fits: the hub never does, and with devicesOnly six of the ten
    // peers do. It needs a finished bindPeers, since without a fitting peer the loop would not
    // end.
    for (;;) {
        Peer& peer = *m_peers[below(static_cast<quint32>(m_peers.size()))];
        if (&peer != m_hub && (peer.device || !devicesOnly))
            return peer;
    }
}

// The MAC and the hardware ID are new in each reply, while the LAN address stays that of the peer.
// Two replies from one device thus look like two boxes on one address, which is why Message_Shown
// accepts the conflict message.
QByteArray RandomTidewell::goodReply(const Peer& peer)
{
    auto hex = [this](int n) {
        QByteArray s;
        for (int i = 0; i < n; ++i)
            s += "0123456789ABCDEF"[below(16)];
        return s;
    };
    static const char* const rates[] = {"9600", "19200", "115200", "12345", ""};
    // The elements of a braced list are evaluated from left to right, so the draws inside it come
    // in a fixed order. Arguments of an ordinary function call would not guarantee that, and a
    // seed could then give different replies.
    QList<QByteArray> fields = {
        "+TSMAC=" + hex(12),
        "+TSLIPADDR=" + peer.lanAddress().toLatin1(),
        "+TSLPORT=" + QByteArray::number(1 + below(65535)),
        "+TSRIPADDR=192.168.1." + QByteArray::number(below(255)),
        "+TSRPORT=" + QByteArray::number(1 + below(65535)),
        "+TSSUBNET=255.255.255.0",
        "+TSGW=192.168.1.1",
        "+TSBAUD=" + QByteArray(rates[below(5)]),
        "+TSSCA=" + (below(3) ? "+86" + QByteArray::number(13800100500ULL + below(100)) : QByteArray()),
        "+TSDNS=8.8.8.8",
        "+TSPT=" + QByteArray::number(below(2)),
        "+TSID=" + hex(8),
        "+TSCRCODE=86",
        "+TSCM=" + QByteArray::number(below(3)),
        "+VER=" + QByteArray::number(below(5)) + ".0",
    };
    // One reply in four has its fields shuffled, from the last place down, each swapped with a
    // random place at or before it. The reply is still a good one: the order of the fields carries
    // no meaning.
    if (below(4) == 0) {
        for (qsizetype i = fields.size() - 1; i > 0; --i)
            fields.swapItemsAt(i, below(static_cast<quint32>(i + 1)));
    }
    return "AT" + fields.join(';') + (below(3) ? ";" : "") + "\r\nOK\r\n";
}

// The cases are an empty value, a run of 100 to 149 semicolons, a tag without an equals sign, a CR
// parted from its LF, and a number that does not fit 16 bits.
QByteArray RandomTidewell::badReply()
{
    // Replies that the parser refuses: the device keeps its last good record.
    switch (below(5)) {
    case 0: return "AT+TSMAC=001122334455;+TSPT=\r\nOK\r\n";
    case 1: return "AT+TSMAC=001122334455" + QByteArray(100 + below(50), ';') + "\r\nOK\r\n";
    case 2: return "AT+TSMAC;+TSID=1\r\nOK\r\n";
    case 3: return "AT+TSID=1\r+TSMAC=001122334455\nOK\r\n";
    default: return "AT+TSPT=99999;+TSMAC=001122334455\r\nOK\r\n";
    }
}

QByteArray RandomTidewell::junk()
{
    QByteArray bytes;
    switch (below(8)) {
    case 0:  // noise
        // The length is drawn once, in the loop's first part. Drawn in the condition, it would
        // change on each turn and shorten the noise.
        for (quint32 i = 0, n = below(1500); i < n; ++i)
            bytes += static_cast<char>(below(256));
        return bytes;
    case 1: return "AT+TSMAC=001122334455\nOK\n";       // no CR: not a reply
    case 2: return "at+tsmac=001122334455\r\nok\r\n";   // lower case
    case 3: return "OK\r\n" + QByteArray(below(3000), 'A');  // "AT" nowhere
    // Stays below the 65507 bytes that one UDP datagram can carry, so that it is really sent.
    case 4: return QByteArray(below(40000) + 1, ';') + "OK\r\nAT";  // a huge reply
    // The length is given because the zero bytes would otherwise end the string at once: two
    // zeros, "OK", CR, LF and one more zero make 7.
    case 5: return QByteArray("\0\0OK\r\n\0", 7);
    case 6: return "+TSMAC+TSBAUD:OK\r\n";  // a partial acknowledgement out of turn
    // An empty datagram, which UDP does deliver: the window is told of input and finds no bytes in
    // it.
    default: return {};
    }
}

// --- the save's other side -----------------------------------------------------

void RandomTidewell::Device_SetCommand(Peer* peer, const QByteArray& data)
{
    // The one line end has to be the last two bytes. A second one would mean that a value typed
    // into the panel, such as "a\r\nb" from randomValue, had broken the command in two.
    if (!data.endsWith("\r\n") || data.count("\r\n") != 1)
        fail(QStringLiteral("set command is not one line: ") + QString::fromLatin1(data.left(200)));
    // The save writes to the device that was selected when it was clicked.
    if (peer->text() != m_selectedAtSave)
        fail(QStringLiteral("the set command went to %1, the selected device was %2").arg(peer->text(), m_selectedAtSave));
    ActiveSave save;
    save.id = ++m_saveIds;
    save.peer = peer;
    // A command that arrives with no plan set is acknowledged in full, so an unplanned save does
    // not run into its deadline. The plan is cleared below, so it serves one save.
    save.plan = m_nextPlan.value_or(SavePlan::AckOne);
    save.fields = readSetCommand(data);
    m_nextPlan.reset();
    ++m_savesStarted;
    if (isSlow(save.plan))
        ++m_slowSaves;
    // A slow save has events of every kind all through its wait; a fast one a
    // few before its acknowledgement.
    save.nestedLeft = isSlow(save.plan) ? 1000 : static_cast<int>(below(4));
    m_active = save;
    note(QStringLiteral("  device %1 got a set command, plan %2").arg(peer->text(), QLatin1StringView(planName(save.plan))));
    if (save.plan == SavePlan::CloseDuringWait) {
        // Closes after 0 to 49 ms, long before the save's 3000 ms deadline. As this plan sends no
        // acknowledgement, the save should still be waiting then, and closeDuringSave reports it
        // if not.
        QTimer::singleShot(static_cast<int>(below(50)), this, [this] { closeDuringSave(); });
        return;
    }
    const quint64 id = save.id;
    // Started from the event loop and not called here, because this code runs inside the socket's
    // readyRead handler, and a nested step may open a dialog or run a loop of its own.
    QTimer::singleShot(0, this, [this, id] { continueSave(id); });
}

// One link of a chain of timers that runs inside the save's own event loop: it makes one nested
// step and sets the next timer, or sends the acknowledgements. With a fast plan and nestedLeft
// drawn as 2, two calls run a step each and the third sends.
void RandomTidewell::continueSave(quint64 id)
{
    if (!m_active || m_active->id != id || !m_window || !m_window->saveWaiting())
        return;  // that save is over
    check(QStringLiteral("during a save"));
    if (!m_failure.isEmpty())
        return;
    ActiveSave& save = *m_active;
    if (save.nestedLeft > 0 && (isSlow(save.plan) || !save.acksSent)) {
        --save.nestedLeft;
        ++m_depth;
        runOneStep(m_nestedSteps, true);
        --m_depth;
        // The nested step may have run an event loop in which m_active was cleared or replaced.
        // The reference taken above is no longer used from here on; the plan is read through
        // m_active again.
        if (!m_active || m_active->id != id)
            return;
        QTimer::singleShot(isSlow(m_active->plan) ? 10 + static_cast<int>(below(50)) : 0, this,
                           [this, id] { continueSave(id); });
        return;
    }
    if (!save.acksSent) {
        // Marked before sending, so that a further call for the same save cannot send the tokens a
        // second time.
        save.acksSent = true;
        sendAcks(*save.peer, save.plan);
    }
}

void RandomTidewell::sendAcks(Peer& target, SavePlan plan)
{
    QStringList tokens = m_tokens;
    // Shuffles the tokens, so the window cannot rely on getting them in the order in which it sent
    // the fields.
    for (qsizetype i = tokens.size() - 1; i > 0; --i)
        tokens.swapItemsAt(i, below(static_cast<quint32>(i + 1)));
    // Tokens A, B and C become "A:B:C:OK" with CR LF at the end.
    auto ack = [](const QStringList& part) { return (part.join(u':') + QStringLiteral(":OK\r\n")).toLatin1(); };
    switch (plan) {
    case SavePlan::AckOne:
        sendToWindow(target, ack(tokens));
        break;
    case SavePlan::AckSplit: {
        // The cut lies between 1 and size - 1, so neither datagram is without tokens: with 12
        // tokens it is 1 to 11. This needs a table of at least two fields.
        const qsizetype cut = 1 + below(static_cast<quint32>(tokens.size() - 1));
        sendToWindow(target, ack(tokens.mid(0, cut)));
        sendToWindow(target, ack(tokens.mid(cut)));
        break;
    }
    case SavePlan::AckWrongFirst: {
        // The other sender may be a junk peer as well as a device. It sends the same tokens in the
        // same order as the target, so the sender's address is the one thing that tells the two
        // datagrams apart.
        Peer* other = &randomPeer(false);
        while (other == &target)
            other = &randomPeer(false);
        sendToWindow(*other, ack(tokens));
        sendToWindow(target, ack(tokens));
        break;
    }
    case SavePlan::AckMissing:
        sendToWindow(target, ack(tokens.mid(1)));
        break;
    case SavePlan::AckNone:
    case SavePlan::CloseDuringWait:
        break;
    }
}

void RandomTidewell::closeDuringSave()
{
    if (!m_window || !m_window->saveWaiting()) {
        fail(QStringLiteral("the save was over before the window could be closed during it"));
        return;
    }
    check(QStringLiteral("before closing during the save"));
    note(QStringLiteral("  closing the window during the save"));
    // This runs inside the event loop of the click on ComSet. The window object has to survive the
    // close, because the click still returns through its handler; m_window is reset only after
    // that.
    m_window->close();
}

// --- dialogs -------------------------------------------------------------------

template <typename Dialog>
void RandomTidewell::whenModal(std::function<void(Dialog*)> act, int tries)
{
    // Must be called before the click that opens the dialog, since that click does not return
    // until the dialog is closed. The first look comes as soon as events run, the following ones
    // every 2 ms, so 500 tries give the dialog about a second. The action has to end with the
    // dialog closed, or the step would hang.
    QTimer::singleShot(tries == 500 ? 0 : 2, this, [this, act, tries] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            act(dialog);
            return;
        }
        if (tries > 0) {
            whenModal<Dialog>(act, tries - 1);
            return;
        }
        fail(QStringLiteral("the expected dialog %1 did not open").arg(QLatin1StringView(Dialog::staticMetaObject.className())));
        // Some other modal window may be blocking the caller; closing it lets the run return and
        // print the failure.
        if (QWidget* other = QApplication::activeModalWidget())
            other->close();
    });
}

// --- steps -----------------------------------------------------------------------

void RandomTidewell::note(const QString& line)
{
    // Only the last 60 lines are kept: they are printed when something fails, and a long run would
    // otherwise store all of its steps.
    m_history.push_back(line);
    if (m_history.size() > 60)
        m_history.pop_front();
}

void RandomTidewell::runOneStep(const std::vector<StepKind>& table, bool nested)
{
    int total = 0;
    for (const StepKind& kind : table)
        total += kind.weight;
    // The pick moves down the table, less each weight it passes. Outside a namespace a pick of 20
    // passes search-one (18), leaving 2, passes search-all (0) unchanged, and falls within the 30
    // of save. The table needs a sum above zero.
    int pick = static_cast<int>(below(static_cast<quint32>(total)));
    for (const StepKind& kind : table) {
        if (pick < kind.weight) {
            // Nested steps share this counter, so the numbers of the outer steps have gaps, and
            // the total printed at the end is higher than the number of steps asked for.
            ++m_stepNumber;
            note(QStringLiteral("%1%2 %3").arg(nested ? QStringLiteral("  nested ") : QString()).arg(m_stepNumber)
                     .arg(QLatin1StringView(kind.name)));
            (this->*kind.run)();
            check(QLatin1StringView(kind.name));
            return;
        }
        pick -= kind.weight;
    }
}

void RandomTidewell::runSteps(int count, const std::vector<StepKind>& table, bool nested)
{
    // A failure noted by fail() ends the loop through m_failure; a failed QtTest macro inside a
    // step returns from that step alone, so it has to be asked for separately.
    for (int i = 0; i < count && m_failure.isEmpty() && !QTest::currentTestFailed(); ++i)
        runOneStep(table, nested);
}

void RandomTidewell::letEventsRun(int ms)
{
    // A loop of its own lets sockets and timers run while the step waits. Even with 0 ms the loop
    // has to turn once for its own timer to end it.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void RandomTidewell::stepSearchOne()
{
    QHostAddress target;
    switch (below(4)) {
    case 0: target = m_hub->address; break;
    case 1: target = randomPeer(true).address; break;
    case 2: target = randomPeer(false).address; break;
    default: target = kNobody; break;
    }
    // Drawn before the dialog opens, not inside the lambda: events that run in between could draw
    // as well and shift the choice. Values 2 and 3 both confirm with the button, so that is the
    // most frequent way.
    const quint32 how = below(4);
    note(QStringLiteral("  %1 %2").arg(how == 0 ? QStringLiteral("close") : how == 1 ? QStringLiteral("enter")
                                                                                       : QStringLiteral("confirm"),
                                       target.toString()));
    whenModal<tidewell::FrmInput>([how, target](tidewell::FrmInput* dialog) {
        if (how == 0) {
            dialog->close();
            return;
        }
        dialog->IpIP->setText(target.toString());
        if (how == 1)
            QTest::keyClick(dialog, Qt::Key_Return);
        else
            dialog->CmdOK->click();
    });
    // Comes back when the dialog has closed. The step is also used while a save waits, so the
    // button has to open its dialog then too; if it did not, whenModal would report it.
    m_window->ComSearchOne->click();
    if (qobject_cast<tidewell::FrmInput*>(QApplication::activeModalWidget()))
        fail(QStringLiteral("the search dialog is still open"));
}

void RandomTidewell::stepSearchAll()
{
    m_window->ComSearch->click();
}

void RandomTidewell::stepSave()
{
    QListWidget* list = m_window->ListViewIP;
    // In 3 of 10 cases the selection stays as it is, so a save can also start with edited fields
    // or with nothing selected.
    if (list->count() > 0 && below(10) < 7)
        clickItem(list->item(static_cast<int>(below(static_cast<quint32>(list->count())))));
    if (below(4) == 0)
        makeRisky();
    static constexpr SavePlan fast[] = {SavePlan::AckOne, SavePlan::AckSplit, SavePlan::AckWrongFirst};
    SavePlan plan = fast[below(3)];
    // Once the cap is reached the second draw is skipped as well. Until then one save in 25 is
    // slow, split evenly between the two slow plans.
    if (m_slowSaves < kSlowSaveCap && below(25) == 0)
        plan = below(2) ? SavePlan::AckMissing : SavePlan::AckNone;
    m_nextPlan = plan;
    // If this count has not changed after the click, no device got a set command: the tool refused
    // the values, the question was answered with no, or sending failed.
    const int started = m_savesStarted;
    const qsizetype messagesBefore = m_messages.size();
    const QListWidgetItem* selected = list->selectedItems().value(0);
    // Taken as text before the click, because steps during the save may select another item or
    // rebuild the list, while the command must still go to this device.
    m_selectedAtSave = selected ? selected->text() : QString();
    note(QStringLiteral("  plan %1, ComSet %2").arg(QLatin1StringView(planName(plan)),
                                                      m_window->ComSet->isEnabled() ? QStringLiteral("enabled")
                                                                                    : QStringLiteral("disabled")));
    m_window->ComSet->click();  // returns when the save is over
    m_nextPlan.reset();
    if (m_savesStarted != started) {
        if (m_window->saveWaiting())
            fail(QStringLiteral("the save handler returned while its save still waits"));
        m_active.reset();
    } else if (m_messages.mid(messagesBefore).contains(QStringLiteral("设置失败！请检查是否硬件还在网络中。"))
               && panelLength() < 60000) {
        // Only a command too long for one datagram may fail before it is sent.
        fail(QStringLiteral("a save failed without its set command reaching the device (port %1)")
                 .arg(m_window->socket().RemotePort()));
    }
}

// Sums up the text that the set command would carry. Two fields of 40000 characters make 80000,
// more than the 65507 bytes of one datagram, and the save may then fail unsent. The limit of 60000
// in stepSave leaves room for the tags.
qsizetype RandomTidewell::panelLength() const
{
    const frmMain& w = *m_window;
    return w.TxtMac->text().size() + w.TxtSca->text().size() + w.TxtCRCode->text().size() + w.TxtID->text().size()
           + w.ComboLocalPort->currentText().size() + w.ComboRemotePort->currentText().size()
           + w.ComBaud->currentText().size() + w.IpLocalIP->text().size() + w.IpRemoteIP->text().size()
           + w.IpSubNet->text().size() + w.IpGateWay->text().size() + w.IpDNS->text().size();
}

void RandomTidewell::clickItem(QListWidgetItem* item)
{
    QListWidget* list = m_window->ListViewIP;
    // Scrolled into view first: the rectangle of an item outside the viewport cannot be clicked.
    list->scrollToItem(item);
    const QRect rect = list->visualItemRect(item);
    note(QStringLiteral("  click %1").arg(item->text()));
    if (rect.isValid() && list->viewport()->rect().contains(rect.center())) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        if (list->currentItem() == item)
            return;
    }
    // Reached when the item has no clickable place or the click did not make it current. Selecting
    // it and calling the handler gives the same result without the mouse.
    list->setCurrentItem(item);
    m_window->ListViewIP_ItemClick(item);
}

void RandomTidewell::stepClickItem()
{
    QListWidget* list = m_window->ListViewIP;
    if (list->count() > 0)
        clickItem(list->item(static_cast<int>(below(static_cast<quint32>(list->count())))));
}

void RandomTidewell::stepDeselect()
{
    // Looked up beforehand because clearing an empty selection changes nothing: the panel may then
    // rightly hold values that stepEdit typed in.
    const bool wasSelected = !m_window->ListViewIP->selectedItems().isEmpty();
    m_window->ListViewIP->clearSelection();
    // Nothing selected, nothing shown.
    if (wasSelected && (m_window->TxtMac->text() != QString() || m_window->IpLocalIP->text() != QStringLiteral("0.0.0.0")))
        fail(QStringLiteral("the panel still shows a device with nothing selected"));
}

void RandomTidewell::stepKeyboardSelect()
{
    static constexpr Qt::Key keys[] = {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up, Qt::Key_Home,
                                       Qt::Key_End, Qt::Key_PageDown, Qt::Key_PageUp};
    const Qt::Key key = keys[below(std::size(keys))];
    QListWidget* list = m_window->ListViewIP;
    const QListWidgetItem* before = list->selectedItems().value(0);
    note(QStringLiteral("  key %1").arg(QKeySequence(key).toString()));
    list->setFocus();
    QTest::keyClick(list, key);
    QListWidgetItem* after = list->selectedItems().value(0);
    // A key at the end of the list, or one pressed in an empty list, selects nothing new. The
    // panel may then hold edited values and cannot be compared with the record.
    if (!after || after == before)
        return;
    ++m_keyboardSelections;
    // The panel follows the selection: the selected device's record, whole.
    const auto record = tidewell::DevicesNC().Item(after->data(Qt::UserRole).toString());
    if (!record)
        return;  // "Error!" and the panel as it was
    if (m_window->TxtMac->text() != record->MAC() || m_window->IpLocalIP->text() != record->LocalIPAddr()
        || m_window->IPCur->text() != after->text())
        fail(QStringLiteral("keyboard selected %1, the panel shows MAC %2 at %3")
                 .arg(after->text(), m_window->TxtMac->text(), m_window->IPCur->text()));
}

void RandomTidewell::stepEditAddress()
{
    frmMain& w = *m_window;
    QString other = QStringLiteral("192.168.1.1");
    if (w.ListViewIP->count() > 0) {
        const QString key = w.ListViewIP->item(static_cast<int>(below(static_cast<quint32>(w.ListViewIP->count()))))
                                ->data(Qt::UserRole).toString();
        if (const auto record = tidewell::DevicesNC().Item(key))
            other = record->LocalIPAddr();  // another device's address: a question
    }
    const QString values[] = {
        QStringLiteral("192.168.1.%1").arg(2 + below(250)), other, QStringLiteral("192.168.1.1"),
        QStringLiteral("0.0.0.0"), QStringLiteral("10.77.1.5"), QStringLiteral("8.8.8.8"),
        QStringLiteral("255.255.255.0"), QStringLiteral("255.255.0.0"), QStringLiteral("255.0.255.0"),
        QStringLiteral("255.255.255.254"), QStringLiteral("192.168.1.255"), QStringLiteral("127.0.0.5"),
        QStringLiteral("224.0.0.1"), QStringLiteral("10.77."), QString(), QStringLiteral("1.2.3.4.5"),
    };
    const QString value = values[below(std::size(values))];
    platform::IpAddressEdit* entries[] = {w.IpLocalIP, w.IpSubNet, w.IpGateWay, w.IpRemoteIP, w.IpDNS};
    // Gives 0 to 7: the five address entries, then 5 for the mode, 6 for the local port and 7 for
    // the remote port.
    const quint32 which = below(std::size(entries) + 3);
    note(QStringLiteral("  address %1 <- %2").arg(which).arg(value));
    if (which < std::size(entries)) {
        platform::IpAddressEdit* entry = entries[which];
        if (below(3) == 0) {
            // Typed key by key: the entry takes only what can become an address.
            entry->clear();
            entry->setFocus();
            QTest::keyClicks(entry, value);
        } else {
            entry->setText(value);
        }
    } else if (which == std::size(entries)) {
        // The index runs from -1 to 1, where -1 means that no mode is chosen, a state that the
        // save has to answer with a message.
        w.ComboMode->setCurrentIndex(static_cast<int>(below(3)) - 1);
    } else {
        static const char* const ports[] = {"0", "1", "65535", "65536", "80", "-1", "8x", ""};
        QComboBox* combo = which == std::size(entries) + 1 ? w.ComboLocalPort : w.ComboRemotePort;
        combo->setEditText(QLatin1StringView(ports[below(std::size(ports))]));
    }
}

// One value that a device can take but that likely cuts it off: the save asks.
void RandomTidewell::makeRisky()
{
    frmMain& w = *m_window;
    switch (below(3)) {
    case 0:
        w.IpGateWay->setText(QStringLiteral("10.77.1.1"));
        break;
    case 1:
        w.IpGateWay->setText(QStringLiteral("0.0.0.0"));
        w.IpRemoteIP->setText(QStringLiteral("8.8.8.8"));
        break;
    default:
        for (int i = 0; i < w.ListViewIP->count(); ++i) {
            const QListWidgetItem* item = w.ListViewIP->item(i);
            const auto record = tidewell::DevicesNC().Item(item->data(Qt::UserRole).toString());
            if (!item->isSelected() && record) {
                w.IpLocalIP->setText(record->LocalIPAddr());
                break;
            }
        }
        break;
    }
    note(QStringLiteral("  risky value"));
}

bool RandomTidewell::Question_Asked(const QString& text)
{
    ++m_questions;
    if (!text.startsWith(QStringLiteral("保存这些设置可能使设备无法正常工作：\n"))
        || !text.endsWith(QStringLiteral("\n仍要保存吗？")))
        fail(QStringLiteral("a question that is not the save's: ") + text);
    // The box is part of the save, so the window must already count as saving when it asks. The
    // checks after the steps below depend on that too: ComSet has to be disabled while the box is
    // open.
    if (!m_window || !m_window->saveWaiting())
        fail(QStringLiteral("the question came while no save ran"));
    // What reaches the window while the modal box is open.
    for (quint32 i = 0, n = below(4); i < n && m_failure.isEmpty(); ++i) {
        ++m_depth;
        runOneStep(m_questionSteps, true);
        --m_depth;
    }
    // The draw is made even when the answer is forced, since the argument of value_or is evaluated
    // first.
    const bool yes = m_forcedAnswer.value_or(below(2) == 0);
    note(QStringLiteral("  question answered %1").arg(yes ? QStringLiteral("是") : QStringLiteral("否")));
    if (yes)
        ++m_confirmed;
    return yes;
}

void RandomTidewell::stepLbaud()
{
    if (m_window->Lbaud->isVisible())
        QTest::mouseDClick(m_window->Lbaud, Qt::LeftButton);
    else
        m_window->Lbaud_DblClick();  // hidden in the full edition: the handler alone
}

QString RandomTidewell::randomValue()
{
    // Besides plausible values these are the troublesome ones: nothing at all, the separator and
    // line break of the protocol, text outside Latin-1, up to 40999 characters, and numbers up to
    // 99999, which can pass the port limit of 65535.
    switch (below(9)) {
    case 0: return {};
    case 1: case 2: {
        QString mac;
        for (int i = 0; i < 12; ++i)
            mac += QLatin1Char("0123456789abcdef"[below(16)]);
        return mac;
    }
    case 3: return QStringLiteral("12;34");
    case 4: return QString(static_cast<qsizetype>(1000 + below(40000)), QLatin1Char('x'));
    case 5: return QStringLiteral("中文内容");
    case 6: return QStringLiteral("a\r\nb");
    case 7: return QString::number(below(100000));
    default: return QString(static_cast<qsizetype>(1 + below(20)), QLatin1Char('0' + below(10)));
    }
}

void RandomTidewell::stepEdit()
{
    frmMain& w = *m_window;
    const QString value = randomValue();
    const quint32 which = below(13);
    // Only the length is noted, because a value can be tens of thousands of characters long.
    note(QStringLiteral("  field %1 <- %2 chars").arg(which).arg(value.size()));
    switch (which) {
    case 0: case 1: w.TxtMac->setText(value); break;
    case 2: w.TxtSca->setText(value); break;
    case 3: w.TxtCRCode->setText(value); break;
    case 4: w.ComboLocalPort->setEditText(value); break;
    case 5: w.ComboRemotePort->setEditText(value); break;
    case 6: w.ComBaud->setEditText(value); break;
    case 7: w.ComboMode->setCurrentIndex(static_cast<int>(below(2))); break;
    case 8: w.IpLocalIP->setText(value); break;
    case 9: w.IpGateWay->setText(value); break;
    case 10:
    {
        // Typed key by key: letters and digits, which the test's keyboard has.
        QString typed;
        // Types 10 to 14 characters, so the entry gets fewer, exactly and more than the 12 digits
        // of a MAC.
        for (quint32 i = 0, n = 10 + below(5); i < n; ++i)
            typed += QLatin1Char("0123456789ABCDEF"[below(16)]);
        w.TxtMac->clear();
        w.TxtMac->setFocus();
        QTest::keyClicks(w.TxtMac, typed);
        break;
    }
    case 11: w.TxtID->setText(value); break;
    default:
#if !TIDEWELL_NETWORK_SIDE
        // Without the third state a click could not leave the box partially checked; below(3)
        // covers the three values of Qt::CheckState.
        w.CheckCDMAMode->setTristate(true);
        w.CheckCDMAMode->setCheckState(static_cast<Qt::CheckState>(below(3)));
#else
        w.IpDNS->setText(value);
#endif
        break;
    }
}

void RandomTidewell::stepReply()
{
    // One reply in eight may come from any peer but the hub, so a junk sender can turn up as a new
    // device.
    Peer& peer = randomPeer(below(8) != 0);
    const QByteArray reply = goodReply(peer);
    sendToWindow(peer, reply);
    if (below(4) == 0)
        sendToWindow(peer, reply);  // the same reply twice
}

void RandomTidewell::stepBadReply()
{
    sendToWindow(randomPeer(true), badReply());
}

void RandomTidewell::stepStrayAck()
{
    QStringList part;
    for (const QString& token : m_tokens) {
        if (below(2))
            part << token;
    }
    // Joined by spaces, unlike sendAcks, and possibly without a single token. During a save the
    // sender may even be the device being saved, so the test does not demand a particular end of
    // that save.
    sendToWindow(randomPeer(false), (part.join(u' ') + QStringLiteral(" OK\r\n")).toLatin1());
}

void RandomTidewell::stepJunk()
{
    sendToWindow(randomPeer(false), junk());
}

void RandomTidewell::stepForeignPort()
{
    // A datagram from another port: the next search and save must still go to
    // the devices' port.
    if (m_window->socket().LocalPort() > 0)
        m_foreign->writeDatagram(junk(), QHostAddress(QHostAddress::LocalHost),
                                 static_cast<quint16>(m_window->socket().LocalPort()));
}

void RandomTidewell::stepTimer2()
{
    // Calls the handler itself, so a tick can also come while no search runs, or in the middle of
    // a save.
    m_window->Timer2_Timer();
}

void RandomTidewell::stepTimer1()
{
    m_window->Timer1_Timer();
}

void RandomTidewell::stepNetConfig()
{
    const quint32 how = below(5);
    const quint16 port = m_port;
    whenModal<tidewell::FrmConfig>([how, port](tidewell::FrmConfig* dialog) {
        switch (how) {
        case 0: dialog->Command2->click(); break;
        case 1: dialog->close(); break;
        case 2:
            dialog->Command3->click();
            dialog->Command2->click();
            break;
        case 3:
            // The only port that the dialog is made to accept is the peers' own. With another one,
            // later searches and saves would go where no simulated device listens.
            dialog->Text1->setText(QString::number(port));
            dialog->Command1->click();
            break;
        default:
            dialog->Text1->setText(QStringLiteral("65536;x"));
            dialog->Command1->click();  // refused: the dialog stays
            dialog->Command2->click();
            break;
        }
    });
    m_window->NetConfig->trigger();
}

void RandomTidewell::stepAbout()
{
    const quint32 how = below(4);
    whenModal<tidewell::frmAbout>([how](tidewell::frmAbout* box) {
        switch (how) {
        case 0: box->cmdOK->click(); break;
        case 1: QTest::keyClick(box, Qt::Key_Escape); break;
        case 2: QTest::keyClick(box, Qt::Key_Return); break;
        default:
            QTest::mouseClick(box->Label1, Qt::LeftButton);
            box->cmdOK->click();
            break;
        }
    });
    m_window->about->trigger();
}

void RandomTidewell::stepIdle()
{
    letEventsRun(static_cast<int>(below(30)));
}

void RandomTidewell::stepWaitSearchEnd()
{
    // Each real wait costs up to the search's 2000 ms; past the cap the search
    // ends by its tick, as the timer would end it.
    if (m_searchWaits >= kSearchWaitCap) {
        if (m_window->searchRunning())
            m_window->Timer2_Timer();
        return;
    }
    if (m_window->searchRunning())
        ++m_searchWaits;
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->searchRunning(), 5000);
}

void RandomTidewell::stepComSetWhileBusy()
{
    // A click on the disabled button must not start anything.
    if (!m_window->ComSet->isEnabled()) {
        // A save may already be waiting when this runs as a nested step, so the count is compared
        // with its value before the click, not with zero.
        const int started = m_savesStarted;
        m_window->ComSet->click();
        letEventsRun(0);
        if (m_savesStarted != started)
            fail(QStringLiteral("a click on the disabled save button started a save"));
    }
}

// --- checks ----------------------------------------------------------------------

QString RandomTidewell::brokenInvariant()
{
    frmMain& w = *m_window;
    QSet<QString> keys;
    for (int i = 0; i < w.ListViewIP->count(); ++i) {
        const QListWidgetItem* item = w.ListViewIP->item(i);
        const QString key = item->data(Qt::UserRole).toString();
        if (key != QStringLiteral("k") + item->text())
            return QStringLiteral("item %1 (%2) carries the key %3").arg(i).arg(item->text(), key);
        if (keys.contains(key))
            return QStringLiteral("%1 is listed twice").arg(key);
        keys.insert(key);
        if (!tidewell::DevicesNC().Item(key))
            return QStringLiteral("%1 is listed without a record").arg(key);
    }
    const bool busy = w.saveWaiting() || w.searchRunning();
    // Equal means wrong: the button has to be enabled when neither a save nor a search runs, and
    // disabled as soon as one does.
    if (w.ComSet->isEnabled() == busy)
        return QStringLiteral("ComSet is %1 while save=%2 search=%3")
            .arg(w.ComSet->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"))
            .arg(w.saveWaiting())
            .arg(w.searchRunning());
    const int lamp = w.StatusBar1->panelPictureIndex();
    const int expected = w.socket().State() == platform::SocketControl::Open ? 2 : 1;
    if (lamp != expected)
        return QStringLiteral("lamp %1 with the socket in state %2").arg(lamp).arg(w.socket().State());
    if (!m_unexpectedMessages.isEmpty())
        return QStringLiteral("unexpected message: ") + m_unexpectedMessages.join(QStringLiteral(" | "));
    return {};
}

void RandomTidewell::fail(const QString& what)
{
    // Keeps the first failure, since later ones are often its consequences. It neither throws nor
    // returns from the caller, so code after a call to fail() still runs and has to cope with the
    // state it found.
    if (m_failure.isEmpty()) {
        m_failure = QStringLiteral("step %1: %2").arg(m_stepNumber).arg(what);
        qWarning().noquote() << "FAILED" << m_failure << "\nlast steps:";
        for (const QString& line : m_history)
            qWarning().noquote() << "   " << line;
        qWarning("replay with NC_RANDOM_SEED=%u", m_seed);
    }
}

void RandomTidewell::check(const QString& where)
{
    // A closed window has given up its socket and records, so the rules for a running one no
    // longer apply.
    if (!m_window || !m_window->isVisible())
        return;
    if (const QString broken = brokenInvariant(); !broken.isEmpty())
        fail(where + QStringLiteral(": ") + broken);
}

void RandomTidewell::Message_Shown(const QString& text)
{
    m_messages << text;
    static const QStringList known = {
        QStringLiteral("No object has been selected!"),
        QStringLiteral("物理地址错误！请重新填写！"),
        QStringLiteral("设置失败！请检查是否硬件还在网络中。"),
        QStringLiteral("设置成功！"),
        QStringLiteral("远程端口必须是1到65535之间的整数！"),
        QStringLiteral("本地端口必须是1到65535之间的整数！"),
        QStringLiteral("本地IP地址格式错误！请重新填写！"),
        QStringLiteral("子网掩码格式错误！请重新填写！"),
        QStringLiteral("默认网关格式错误！请重新填写！"),
        QStringLiteral("远程IP地址格式错误！请重新填写！"),
        QStringLiteral("DNS服务器格式错误！请重新填写！"),
        QStringLiteral("子网掩码错误！请重新填写！"),
        QStringLiteral("本地IP地址错误！请重新填写！"),
        QStringLiteral("请选择通信模式！"),
        QStringLiteral("设备报告的硬件ID含有分号(;)或换行符，不能原样写回设备，无法保存设置！"),
    };
    // "Error!" and the selection message come only from an item without a record.
    static const QRegularExpression unsendable(QStringLiteral("^.+不能含有设备无法接收的字符“.+”，请重新填写！$"));
    const bool unsafeValue = text.endsWith(QStringLiteral("的内容不能含有分号(;)或换行符，请重新填写！"))
                             || unsendable.match(text).hasMatch();
    // Replies with random MACs from one address are two boxes on that address.
    static const QRegularExpression sharedAddress(QStringLiteral(
        "^(IP地址冲突：[0-9.]+ 被\\d+台设备同时使用（MAC：[^\\n]*）。请给其中一台设置新的IP地址。\\n?)+(等\\d+个)?$"));
    const bool shared = sharedAddress.match(text).hasMatch();
    // An unknown text is only stored here; brokenInvariant reports it at the next check, so the
    // failure names the step in which it appeared.
    if (!known.contains(text) && !unsafeValue && !shared)
        m_unexpectedMessages << text;
    if (text == QStringLiteral("设置成功！")) {
        ++m_savesSucceeded;
        if (!m_active) {
            fail(QStringLiteral("a save succeeded that no device took"));
            return;
        }
        // The record holds what the device was sent, field by field.
        const auto record = tidewell::DevicesNC().Item(QStringLiteral("k") + m_active->peer->text());
        if (!record) {
            fail(QStringLiteral("a successful save left no record for ") + m_active->peer->text());
            return;
        }
        for (const tidewell::SetField& f : tidewell::setFields()) {
            const QByteArray sent = m_active->fields.value(f.token.toString());
            if (record->text(f.field).toLatin1() != sent)
                fail(QStringLiteral("after the save %1 holds %2, the device was sent %3")
                         .arg(f.token.toString(), record->text(f.field).left(40), QString::fromLatin1(sent.left(40))));
        }
        // Counted once per success message; at the end of the run the device must have received
        // exactly as many store commands.
        ++m_active->peer->expectedSaves;
    }
}

// --- the run -----------------------------------------------------------------------

void RandomTidewell::randomEventOrder()
{
    QVERIFY2(bindPeers(), "cannot bind the simulated devices on the loopback");
    // A variable that is set but is not a number gives 0 steps, and the test goes straight to its
    // closing scenario.
    const int steps = qEnvironmentVariableIsSet("NC_RANDOM_STEPS") ? qEnvironmentVariableIntValue("NC_RANDOM_STEPS")
                                                                    : kDefaultSteps;
    m_previousMessageHook = platform::setMessageHook(
        [this](QWidget*, const QString&, const QString& text) { Message_Shown(text); });
    QList<QUrl> opened;
    m_previousOpenHook = platform::setOpenHook([&opened](const QUrl& url) { opened << url; });
    m_previousQuestionHook = platform::setQuestionHook(
        [this](QWidget*, const QString&, const QString& text) { return Question_Asked(text); });

    // The window's address is the hub's, so a search of it reaches all devices through one query,
    // without a broadcast.
    m_window = std::make_unique<frmMain>(m_hub->address.toString(), m_port);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    check(QStringLiteral("start"));

    runSteps(steps, m_steps, false);
    QVERIFY2(m_failure.isEmpty(), qPrintable(m_failure));
    // Catches a QtTest macro that failed inside a step, such as the wait for the search's end,
    // which does not set m_failure.
    if (QTest::currentTestFailed())
        return;

    // Every save that the tool reported as done reached its device as "AT&W".
    for (const auto& peer : m_peers)
        QTRY_COMPARE(peer->saveCommands, peer->expectedSaves);

    // Last: a save that is still waiting when the user closes the window.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->searchRunning(), 5000);
    // The random run may end with an empty list, for example after a search of kNobody. A search
    // through the hub fills it again unless all six devices stay silent, a chance of 0.2 to the
    // sixth power, or 0.000064.
    if (m_window->ListViewIP->count() == 0) {
        m_window->SearchNet(m_hub->address.toString());
        QTRY_VERIFY(m_window->ListViewIP->count() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->searchRunning(), 5000);
    }
    clickItem(m_window->ListViewIP->item(0));
    // A random edit may have been saved, or the panel may hold something else than 12 digits; the
    // fixed value keeps the MAC from stopping this save.
    if (m_window->TxtMac->text().size() != 12)
        m_window->TxtMac->setText(QStringLiteral("00112233AABB"));
    QVERIFY(m_window->ComSet->isEnabled());
    const int started = m_savesStarted;
    const qsizetype messagesBefore = m_messages.size();
    int savesBefore = 0;
    for (const auto& peer : m_peers)
        savesBefore += peer->saveCommands;
    // Plan, answer and expected device have to be set before the click, because the whole save,
    // with the close in it, happens inside that call.
    m_nextPlan = SavePlan::CloseDuringWait;
    m_forcedAnswer = true;  // what the device holds may still be questioned
    m_selectedAtSave = m_window->ListViewIP->item(0)->text();
    m_window->ComSet->click();
    QCOMPARE(m_savesStarted, started + 1);
    QVERIFY2(m_failure.isEmpty(), qPrintable(m_failure));
    // The click has returned by now, so these lines look at a window that closed in the middle of
    // its save: hidden, no longer waiting, its socket closed and its records released.
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->saveWaiting());
    QCOMPARE(m_window->socket().State(), qint16(platform::SocketControl::Closed));
    QCOMPARE(tidewell::DevicesNC().Count(), 0);
    QCOMPARE(m_messages.size(), messagesBefore);  // nobody left to tell
    // Gives a store command that was sent in spite of the close the time to arrive and be counted.
    letEventsRun(50);
    int savesAfter = 0;
    for (const auto& peer : m_peers)
        savesAfter += peer->saveCommands;
    QCOMPARE(savesAfter, savesBefore);  // the device is not told to store anything
    m_window.reset();

    qInfo("%d steps, %d saves started, %d succeeded, %d slow, %d questions (%d confirmed), %d keyboard selections, "
          "%lld messages, %lld links opened", m_stepNumber, m_savesStarted, m_savesSucceeded, m_slowSaves, m_questions,
          m_confirmed, m_keyboardSelections, static_cast<long long>(m_messages.size()),
          static_cast<long long>(opened.size()));
}

QTEST_MAIN(RandomTidewell)
#include "tst_random_tidewell.moc"
