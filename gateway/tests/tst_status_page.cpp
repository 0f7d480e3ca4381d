// The daemon's status page, inside the test's network namespace: its files as
// served (types, caching, the security policy, what is refused, that they need
// no token while the API does), and the page itself in headless Chromium
// against ncsim's boxes in both languages: both boxes with their lamps, a sent
// message with its history, the inbox, the queue by state, all shown as text;
// its form sends a message that the API then has; it rides out a restart of
// the gateway; a wrong token is refused.
// A screenshot of each language lands in NC_SCREENSHOT_DIR (by default the
// build folder's screenshots/).
//
// Exits 77 (skipped) when the browser test is run and Chromium cannot start.

#include "DaemonProcess.h"
#include "HeadlessChromium.h"

#include <testing/NcSimProcess.h>

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using gwtest::Answer;
using gwtest::DaemonProcess;
using gwtest::waitFor;
using gwtest::HeadlessChromium;

namespace {

constexpr quint16 kPort = 8590;
const QString kPage = u"http://127.0.0.1:8590/"_s;
const QByteArray kPolicy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                           "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

QByteArray boxToml(const QString& name, const QString& address, bool udp, const QByteArray& extra = {},
                   quint16 port = 1234)
{
    return "[[box]]\nname = \"" + name.toUtf8() + "\"\naddress = \"" + address.toUtf8()
        + "\"\nport = " + QByteArray::number(port) + "\ntransport = \"" + (udp ? "udp" : "tcp") + "\"\nlocalPort = 1000\nedition = 2\n"
        + extra;
}

const QByteArray kTwoBoxes = boxToml(u"lobby"_s, u"127.0.0.2"_s, true) + boxToml(u"dock"_s, u"127.0.0.3"_s, false);
// Beside them for the browser: a box whose port nobody listens on (down), and
// one whose modem fails, parked after its first failure (in a simulator of its
// own, which listens on another SMS port).
const QByteArray kFourBoxes = kTwoBoxes + boxToml(u"attic"_s, u"127.0.0.4"_s, false, {}, 1236)
    + boxToml(u"cellar"_s, u"127.0.0.5"_s, true, "parkAfter = 1\n", 1235);

QStringList simArguments(const QString& addresses, const QString& report, quint16 smsPort = 1234)
{
    return {u"--addresses"_s, addresses,          u"--port"_s,   u"0"_s,
            u"--sms-port"_s,  QString::number(smsPort), u"--report"_s, report};
}

// One request exactly as written (the path not normalised by a client
// library), on a connection of its own.
struct RawAnswer {
    int status = 0;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

RawAnswer rawRequest(const QByteArray& method, const QByteArray& target, const QByteArray& extraHeaders = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, kPort);
    RawAnswer a;
    if (!socket.waitForConnected(5000))
        return a;
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders
                 + "\r\n");
    QByteArray bytes;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        bytes += socket.readAll();
    bytes += socket.readAll();
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return a;
    const QList<QByteArray> lines = bytes.first(end).split('\n');
    a.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            a.headers.insert(lines[i].first(colon).trimmed().toLower(), lines[i].sliced(colon + 1).trimmed());
    }
    a.body = bytes.sliced(end + 4);
    return a;
}

QString jsString(const QString& text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).chopped(1).sliced(1);
}

QString screenshotFolder()
{
    const QString named = qEnvironmentVariable("NC_SCREENSHOT_DIR");
    return named.isEmpty() ? QStringLiteral(NC_DEFAULT_SCREENSHOT_DIR) : named;
}

}  // namespace

class TestStatusPage : public QObject {
    Q_OBJECT
public:
    bool browserMissing = false;

private slots:
    void initTestCase();
    void pageFiles_data();
    void pageFiles();
    void statsByState();
    void browser_data();
    void browser();

private:
    // A running ncsim and daemon with the two boxes, shared by the tests of
    // the files; the browser test starts its own per language.
    std::unique_ptr<NcSimProcess> m_sim;
    std::unique_ptr<DaemonProcess> m_daemon;

    bool startGateway(NcSimProcess& sim, DaemonProcess& daemon, const QByteArray& boxes = kTwoBoxes)
    {
        if (!sim.start(simArguments(u"127.0.0.2,127.0.0.3"_s, u"ok"_s))) {
            qWarning("%s", qPrintable(sim.errorOutput()));
            return false;
        }
        daemon.configure(boxes, kPort);
        if (!daemon.start()) {
            qWarning("%s", qPrintable(daemon.log()));
            return false;
        }
        return true;
    }

    // status-page-<language>[-<what>].png in the screenshot folder.
    static void saveScreenshot(HeadlessChromium& chromium, const QString& what)
    {
        const QString folder = screenshotFolder();
        QVERIFY(QDir().mkpath(folder));
        const QByteArray png = chromium.screenshot();
        QVERIFY2(png.startsWith("\x89PNG\r\n\x1a\n"), qPrintable(chromium.lastError()));
        QString name = u"status-page-"_s + QString::fromLatin1(QTest::currentDataTag());
        if (!what.isEmpty())
            name += u'-' + what;
        const QString path = QDir(folder).filePath(name + u".png"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        file.close();
        qInfo("screenshot: %s", qPrintable(path));
    }

    QJsonObject finalMessage(DaemonProcess& daemon, qint64 id)
    {
        QJsonObject m;
        waitFor([&] {
            m = daemon.request("GET", "/v1/messages/" + QByteArray::number(id)).json;
            const QString state = m.value(u"state"_s).toString();
            return !state.isEmpty() && state != u"queued" && state != u"sending";
        }, 20000);
        return m;
    }
};

void TestStatusPage::initTestCase()
{
    if (DaemonProcess::program().isEmpty() || NcSimProcess::program().isEmpty())
        QSKIP("NCSMSD and NCSIM name the programs under test");
    if (qEnvironmentVariable("NC_NETNS_HOST").isEmpty())
        QSKIP("runs the daemon and the browser only inside a network namespace of their own (scripts/netns-run)");
}

void TestStatusPage::pageFiles_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");  // empty: not checked
    QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << 200 << QByteArray("text/html; charset=utf-8");
    QTest::newRow("page with a query") << QByteArray("GET") << QByteArray("/?lang=en") << 200
                                       << QByteArray("text/html; charset=utf-8");
    QTest::newRow("script") << QByteArray("GET") << QByteArray("/static/status.js") << 200
                            << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("style") << QByteArray("GET") << QByteArray("/static/status.css") << 200
                           << QByteArray("text/css; charset=utf-8");
    QTest::newRow("icon") << QByteArray("GET") << QByteArray("/static/lamp.svg") << 200 << QByteArray("image/svg+xml");
    QTest::newRow("no such file") << QByteArray("GET") << QByteArray("/static/other.js") << 404 << QByteArray();
    QTest::newRow("the page under static") << QByteArray("GET") << QByteArray("/static/index.html") << 404
                                           << QByteArray();
    QTest::newRow("up a folder") << QByteArray("GET") << QByteArray("/static/../status.js") << 404 << QByteArray();
    QTest::newRow("up a folder, encoded") << QByteArray("GET") << QByteArray("/static/%2e%2e%2fstatus.js") << 404
                                          << QByteArray();
    QTest::newRow("a resource path") << QByteArray("GET") << QByteArray("/static/:/ncsmsd/status/status.js") << 404
                                     << QByteArray();
    QTest::newRow("upper case") << QByteArray("GET") << QByteArray("/static/STATUS.JS") << 404 << QByteArray();
    QTest::newRow("post") << QByteArray("POST") << QByteArray("/") << 405 << QByteArray();
    QTest::newRow("delete a file") << QByteArray("DELETE") << QByteArray("/static/status.js") << 405 << QByteArray();
    // The API keeps its token: only the page's own files are open.
    QTest::newRow("api without a token") << QByteArray("GET") << QByteArray("/v1/stats") << 401 << QByteArray();
    QTest::newRow("other path without a token") << QByteArray("GET") << QByteArray("/index.html") << 401
                                                << QByteArray();
}

void TestStatusPage::pageFiles()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    if (!m_daemon) {
        m_sim = std::make_unique<NcSimProcess>();
        m_daemon = std::make_unique<DaemonProcess>();
        QVERIFY(startGateway(*m_sim, *m_daemon));
    }
    const QByteArray body = method == "POST" ? QByteArray("{}") : QByteArray();
    const RawAnswer a = rawRequest(method, target,
                                   body.isEmpty() ? QByteArray()
                                                  : "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    QCOMPARE(a.status, status);
    if (status == 405)
        QCOMPARE(a.headers.value("allow"), QByteArray("GET, HEAD"));
    if (status != 200)
        return;
    QCOMPARE(a.headers.value("content-type"), type);
    QCOMPARE(a.headers.value("content-length").toLongLong(), a.body.size());
    QVERIFY(!a.body.isEmpty());
    QCOMPARE(a.headers.value("cache-control"), QByteArray("no-cache"));
    QCOMPARE(a.headers.value("content-security-policy"), kPolicy);
    QCOMPARE(a.headers.value("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(a.headers.value("x-frame-options"), QByteArray("DENY"));
    QCOMPARE(a.headers.value("referrer-policy"), QByteArray("no-referrer"));
    if (target.startsWith("/") && type.startsWith("text/html")) {
        // Everything the page loads is its own: no other origin, nothing inline.
        QVERIFY(!a.body.contains("http:") && !a.body.contains("https:") && !a.body.contains("//"));
        QVERIFY(!a.body.contains("<script>") && !a.body.contains("<style") && !a.body.contains(" style="));
    }
}

// GET /v1/stats: every state named with its count, right after each change
// (the daemon counts only what is newer than its settled messages, so the
// test moves that mark: a message that waits for a box that is down holds it
// back, its cancellation lets it go), the same for requests at once and after
// a restart.
void TestStatusPage::statsByState()
{
    m_daemon.reset();
    m_sim.reset();
    NcSimProcess failing;
    QVERIFY2(failing.start(simArguments(u"127.0.0.5"_s, u"fail:1"_s, 1235)), qPrintable(failing.errorOutput()));
    NcSimProcess sim;
    DaemonProcess daemon;
    QVERIFY(startGateway(sim, daemon, kFourBoxes));

    const QStringList names{u"queued"_s, u"sending"_s, u"sent"_s, u"failed"_s,
                            u"unknown"_s, u"expired"_s, u"cancelled"_s};
    auto counts = [&](QJsonObject* whole = nullptr) {
        const Answer a = daemon.request("GET", "/v1/stats");
        if (whole)
            *whole = a.json;
        const QJsonObject states = a.json.value(u"states"_s).toObject();
        QStringList out;
        for (const QString& s : names)
            out.append(states.value(s).isDouble() ? QString::number(states.value(s).toInteger()) : u"-"_s);
        if (a.status != 200 || states.size() != names.size())
            out.append(u"status %1, %2 states"_s.arg(a.status).arg(states.size()));
        return out.join(u' ');
    };
    auto post = [&](const QJsonObject& body) {
        const Answer a = daemon.request("POST", "/v1/messages", body);
        return a.status == 202 ? a.json.value(u"id"_s).toInteger() : -1;
    };

    //                  queued sending sent failed unknown expired cancelled
    QJsonObject whole;
    QCOMPARE(counts(&whole), u"0 0 0 0 0 0 0"_s);
    QVERIFY(whole.value(u"lastMessageId"_s).isNull() && whole.value(u"lastInboxId"_s).isNull());

    const qint64 waits = post({{u"to"_s, u"10086"_s}, {u"text"_s, u"waits"_s}, {u"box"_s, u"attic"_s}});
    QVERIFY(waits > 0);
    QCOMPARE(counts(), u"1 0 0 0 0 0 0"_s);
    const qint64 sent = post({{u"to"_s, u"10086"_s}, {u"text"_s, u"one"_s}, {u"box"_s, u"lobby"_s}});
    QCOMPARE(finalMessage(daemon, sent).value(u"state"_s).toString(), u"sent"_s);
    QCOMPARE(counts(), u"1 0 1 0 0 0 0"_s);
    // Expired while it waited: its time had passed when a box looked.
    const qint64 late = post({{u"to"_s, u"10086"_s}, {u"text"_s, u"late"_s}, {u"box"_s, u"lobby"_s},
                              {u"expiresAt"_s, u"2020-01-01T00:00:00Z"_s}});
    QCOMPARE(finalMessage(daemon, late).value(u"state"_s).toString(), u"expired"_s);
    QCOMPARE(counts(), u"1 0 1 0 0 1 0"_s);
    QCOMPARE(daemon.request("DELETE", "/v1/messages/" + QByteArray::number(waits)).status, 200);
    QCOMPARE(counts(), u"0 0 1 0 0 1 1"_s);
    const qint64 again = post({{u"to"_s, u"10086"_s}, {u"text"_s, u"two"_s}, {u"box"_s, u"lobby"_s}});
    QCOMPARE(finalMessage(daemon, again).value(u"state"_s).toString(), u"sent"_s);
    QCOMPARE(counts(&whole), u"0 0 2 0 0 1 1"_s);
    QCOMPARE(whole.value(u"lastMessageId"_s).toInteger(), again);

    // Several at once get the same answer.
    QList<QNetworkReply*> replies;
    for (int i = 0; i < 6; ++i)
        replies.append(daemon.send("GET", "/v1/stats"));
    QVERIFY(waitFor([&] { return std::all_of(replies.cbegin(), replies.cend(), [](auto* r) { return r->isFinished(); }); },
                    10000));
    for (QNetworkReply* r : replies) {
        const Answer a = DaemonProcess::answerOf(r);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.json, whole);
        r->deleteLater();
    }

    QCOMPARE(daemon.terminate(), std::optional<int>(0));
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    QCOMPARE(counts(), u"0 0 2 0 0 1 1"_s);
    QCOMPARE(daemon.request("POST", "/v1/stats").status, 405);
}

void TestStatusPage::browser_data()
{
    QTest::addColumn<QString>("language");  // the browser's first language
    QTest::addColumn<QString>("pageLang");  // <html lang> the page chose
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("up");        // a box's states as shown
    QTest::addColumn<QString>("down");
    QTest::addColumn<QString>("parked");
    QTest::addColumn<QString>("sent");      // the state "sent" as shown
    QTest::addColumn<QString>("refused");   // the start of the text for a refused token
    QTest::newRow("zh") << u"zh-CN"_s << u"zh-CN"_s << u"NC 短信网关"_s << u"在线"_s << u"离线"_s << u"暂停使用"_s
                        << u"已发送"_s << u"令牌不被接受"_s;
    QTest::newRow("en") << u"en-US"_s << u"en"_s << u"NC SMS gateway"_s << u"Up"_s << u"Down"_s << u"Parked"_s
                        << u"Sent"_s << u"The token was not accepted"_s;
    // Chinese unless English comes first, as the programs choose.
    QTest::newRow("fr") << u"fr-FR"_s << u"zh-CN"_s << u"NC 短信网关"_s << u"在线"_s << u"离线"_s << u"暂停使用"_s
                        << u"已发送"_s << u"令牌不被接受"_s;
}

void TestStatusPage::browser()
{
    QFETCH(QString, language);
    QFETCH(QString, pageLang);
    QFETCH(QString, title);
    QFETCH(QString, up);
    QFETCH(QString, down);
    QFETCH(QString, parked);
    QFETCH(QString, sent);
    QFETCH(QString, refused);
    // The gateway of the file tests holds the same port.
    m_daemon.reset();
    m_sim.reset();

    NcSimProcess failing;
    QVERIFY2(failing.start(simArguments(u"127.0.0.5"_s, u"fail:1"_s, 1235)), qPrintable(failing.errorOutput()));
    NcSimProcess sim;
    DaemonProcess daemon;
    QVERIFY(startGateway(sim, daemon, kFourBoxes));

    // A message sent before the page opens; its text has markup, which the
    // page must show as the characters they are.
    const QString firstText = u"第一条 <b>bold</b> & \"quoted\""_s;
    const Answer first = daemon.request("POST", "/v1/messages",
                                        {{u"to"_s, u"13900000000"_s}, {u"text"_s, firstText}, {u"box"_s, u"lobby"_s}});
    QCOMPARE(first.status, 202);
    const qint64 firstId = first.json.value(u"id"_s).toInteger();
    QCOMPARE(finalMessage(daemon, firstId).value(u"state"_s).toString(), u"sent"_s);
    // An incoming message from the TCP box, once the daemon's link is up.
    QVERIFY(waitFor([&] { return !sim.lines().filter(u"sms-connect 127.0.0.3 "_s).isEmpty(); }, 10000));
    sim.send(u"device 127.0.0.3 incoming 13800000000 26/12/31,12:00:00 来信\\s<i>hi</i>"_s);
    QVERIFY(waitFor([&] {
        return daemon.request("GET", "/v1/inbox").json.value(u"messages"_s).toArray().size() == 1;
    }, 10000));

    // The failing box's modem fails once: parked, its message waits for it.
    const Answer waiting = daemon.request("POST", "/v1/messages",
                                          {{u"to"_s, u"13600000000"_s}, {u"text"_s, u"waits"_s}, {u"box"_s, u"cellar"_s}});
    QCOMPARE(waiting.status, 202);
    auto boxStates = [&] {
        QStringList states;
        for (const QJsonValue b : daemon.request("GET", "/v1/boxes").json.value(u"boxes"_s).toArray())
            states.append(b.toObject().value(u"state"_s).toString());
        return states.join(u' ');
    };
    QVERIFY2(waitFor([&] { return boxStates() == u"up up down parked"_s; }, 10000), qPrintable(boxStates()));

    HeadlessChromium chromium;
    if (const auto why = chromium.start(language, 1280, 1000)) {
        browserMissing = true;
        QSKIP(qPrintable(u"Chromium cannot start here: "_s + *why));
    }
    QVERIFY2(chromium.navigate(kPage), qPrintable(chromium.lastError()));
    QVERIFY2(chromium.waitUntil(u"document.readyState === 'complete' && !!document.getElementById('token')"
                                u" && document.body.classList.contains('no-token')"_s, 15000),
             qPrintable(chromium.lastError() + chromium.log().right(2000)));
    QCOMPARE(chromium.evaluate(u"document.documentElement.lang"_s).toString(), pageLang);
    QCOMPARE(chromium.evaluate(u"document.querySelector('h1').textContent"_s).toString(), title);
    // Nothing but the token form until a token is given.
    QVERIFY(chromium.evaluate(u"getComputedStyle(document.querySelector('main')).display === 'none'"_s).toBool());
    saveScreenshot(chromium, u"token"_s);

    // The user types the token and connects.
    chromium.evaluate(u"document.getElementById('token').focus()"_s);
    chromium.type(QString::fromLatin1(gwtest::kToken));
    chromium.evaluate(u"document.getElementById('token-form').requestSubmit()"_s);
    QVERIFY2(chromium.waitUntil(u"Number(document.body.dataset.refreshed || 0) >= 1"_s, 15000),
             qPrintable(chromium.evaluate(u"document.getElementById('status').textContent"_s).toString()));
    // Kept for this tab only, and nowhere else.
    QCOMPARE(chromium.evaluate(u"sessionStorage.getItem('ncsmsd.token')"_s).toString(),
             QString::fromLatin1(gwtest::kToken));
    QCOMPARE(chromium.evaluate(u"localStorage.length + document.cookie.length"_s).toInt(-1), 0);
    QVERIFY(!chromium.evaluate(u"location.href"_s).toString().contains(QString::fromLatin1(gwtest::kToken)));

    // Every box with the lamp of its state, and the counts.
    QCOMPARE(chromium.evaluate(u"[...document.querySelectorAll('#boxes .box')].map(b => b.dataset.box + ' '"
                               u" + b.querySelector('.lamp').className + ' ' + b.querySelector('.state').textContent)"
                               u".join(', ')"_s).toString(),
             u"lobby lamp up %1, dock lamp up %1, attic lamp down %2, cellar lamp parked %3"_s.arg(up, down, parked));
    // The three lamps look different: lit, dark and amber bodies.
    QCOMPARE(chromium.evaluate(u"new Set([...document.querySelectorAll('#boxes .lamp')]"
                               u".map(l => getComputedStyle(l).backgroundColor)).size"_s).toInt(), 3);
    // In flight, waiting, sent, failed, unknown.
    const QString counts = u"[...document.querySelectorAll('#boxes .box[data-box=%1] dd')].map(d => d.textContent)"
                           u".join(' ')"_s;
    QCOMPARE(chromium.evaluate(counts.arg(u"lobby"_s)).toString(), u"0 0 1 0 0"_s);
    QCOMPARE(chromium.evaluate(counts.arg(u"dock"_s)).toString(), u"0 0 0 0 0"_s);
    const QString tile = u"document.querySelector('#queue .tile[data-state=%1] .n').textContent"_s;
    QCOMPARE(chromium.evaluate(tile.arg(u"sent"_s)).toString(), u"1"_s);
    QCOMPARE(chromium.evaluate(tile.arg(u"queued"_s)).toString(), u"1"_s);
    QCOMPARE(chromium.evaluate(tile.arg(u"failed"_s)).toString(), u"0"_s);

    // The sent message with its whole history, its text as text.
    const QString row = u"document.querySelector('#messages tr[data-id=\"%1\"]')"_s.arg(firstId);
    QCOMPARE(chromium.evaluate(row + u".dataset.state"_s).toString(), u"sent"_s);
    QCOMPARE(chromium.evaluate(row + u".querySelector('.badge').textContent"_s).toString(), sent);
    QCOMPARE(chromium.evaluate(row + u".querySelector('td.text').textContent"_s).toString(), firstText);
    QVERIFY(chromium.waitUntil(row + u".querySelectorAll('.history li').length === 3"_s, 10000));
    QCOMPARE(chromium.evaluate(row + u".querySelector('.history li:last-child .hs').textContent"_s).toString(),
             sent);
    QCOMPARE(chromium.evaluate(u"document.querySelector('#inbox tbody tr td.text').textContent"_s).toString(),
             u"来信 <i>hi</i>"_s);
    QCOMPARE(chromium.evaluate(u"document.querySelectorAll('main b, main i, main script').length"_s).toInt(-1), 0);

    // The form sends a message through the other box.
    const QString formText = u"表单 %1 <script>x()</script>"_s.arg(language);
    chromium.evaluate(u"document.getElementById('send-to').focus()"_s);
    chromium.type(u"13700000000"_s);
    chromium.evaluate(u"document.getElementById('send-text').focus()"_s);
    chromium.type(formText);
    QVERIFY(chromium.evaluate(u"(() => { const s = document.getElementById('send-box'); s.value = 'dock';"
                              u" return s.value === 'dock'; })()"_s).toBool());
    chromium.evaluate(u"document.getElementById('send-form').requestSubmit()"_s);
    QVERIFY2(chromium.waitUntil(u"!!document.getElementById('send-result').dataset.id"_s, 10000),
             qPrintable(chromium.evaluate(u"document.getElementById('send-result').textContent"_s).toString()));
    const qint64 formId = chromium.evaluate(u"Number(document.getElementById('send-result').dataset.id)"_s).toInteger();
    QVERIFY(formId > waiting.json.value(u"id"_s).toInteger());
    const QJsonObject posted = finalMessage(daemon, formId);
    QCOMPARE(posted.value(u"to"_s).toString(), u"13700000000"_s);
    QCOMPARE(posted.value(u"text"_s).toString(), formText);
    QCOMPARE(posted.value(u"box"_s).toString(), u"dock"_s);
    QCOMPARE(posted.value(u"state"_s).toString(), u"sent"_s);
    // The page catches up on its own.
    const QString formRow = u"document.querySelector('#messages tr[data-id=\"%1\"]')"_s.arg(formId);
    QVERIFY(chromium.waitUntil(u"(r => r && r.dataset.state === 'sent')(%1)"_s.arg(formRow), 20000));
    QVERIFY(chromium.waitUntil(tile.arg(u"sent"_s) + u" === '2'"_s, 10000));
    QCOMPARE(chromium.evaluate(formRow + u".querySelector('td.text').textContent"_s).toString(), formText);

    saveScreenshot(chromium, QString());

    // The gateway restarts: the page says it cannot reach it, keeps the
    // token, and carries on once it is back.
    QCOMPARE(daemon.terminate(), std::optional<int>(0));
    QVERIFY(chromium.waitUntil(u"document.getElementById('status').classList.contains('bad')"_s, 15000));
    const int refreshed = chromium.evaluate(u"Number(document.body.dataset.refreshed)"_s).toInt();
    QVERIFY2(daemon.start(), qPrintable(daemon.log()));
    QVERIFY(chromium.waitUntil(u"Number(document.body.dataset.refreshed) > %1"
                               u" && !document.getElementById('status').classList.contains('bad')"_s.arg(refreshed),
                               15000));
    QCOMPARE(chromium.evaluate(u"sessionStorage.getItem('ncsmsd.token')"_s).toString(),
             QString::fromLatin1(gwtest::kToken));

    // Signing out forgets the token; a wrong one is refused and not kept.
    chromium.evaluate(u"document.getElementById('forget').click()"_s);
    QVERIFY(chromium.waitUntil(u"document.body.classList.contains('no-token')"
                               u" && sessionStorage.getItem('ncsmsd.token') === null"_s, 5000));
    chromium.evaluate(u"document.getElementById('token').focus()"_s);
    chromium.type(u"not-the-token"_s);
    chromium.evaluate(u"document.getElementById('token-form').requestSubmit()"_s);
    QVERIFY2(chromium.waitUntil(u"document.getElementById('status').textContent.startsWith(%1)"_s.arg(jsString(refused)),
                                10000),
             qPrintable(chromium.evaluate(u"document.getElementById('status').textContent"_s).toString()));
    QVERIFY(chromium.evaluate(u"sessionStorage.getItem('ncsmsd.token') === null"
                              u" && document.body.classList.contains('no-token')"_s).toBool());
    QVERIFY(daemon.log().indexOf(QString::fromLatin1(gwtest::kToken)) < 0);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestStatusPage test;
    const int failed = QTest::qExec(&test, argc, argv);
    return failed == 0 && test.browserMissing ? 77 : failed;
}

#include "tst_status_page.moc"
