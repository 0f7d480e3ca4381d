// GET /metrics of ncsmsd itself, against simulated boxes (ncsim) inside the
// test's network namespace: a message sent and one refused as too long, an
// incoming message and its repeat, the scrape with and without the token,
// Debian's promtool reading it, and a real Prometheus server (Debian's
// prometheus, listening on loopback, its storage in a temporary folder)
// scraping the daemon with the token and answering for the sent messages.
// The alerting rules and the Grafana dashboard that the package ships
// (NC_ALERT_RULES, NC_DASHBOARD) are held to what the daemon serves: every
// metric they name is in its /metrics, promtool parses every expression, and
// the Prometheus server evaluates the rules and the dashboard's queries
// against the scraped series without an error.
//
// Exits 77 (skipped) when promtool or prometheus is not installed and
// nothing else failed.

#include "DaemonProcess.h"

#include <testing/NcSimProcess.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QUrlQuery>
#include <QtTest>

#include <optional>

#include <signal.h>

using namespace Qt::Literals::StringLiterals;
using gwtest::Answer;
using gwtest::DaemonProcess;

namespace {

constexpr quint16 kApiPort = 8590;
constexpr quint16 kPrometheusPort = 9090;

QByteArray boxToml(const QString& name, const QString& address, quint16 port)
{
    return "[[box]]\nname = \"" + name.toUtf8() + "\"\naddress = \"" + address.toUtf8() + "\"\nport = "
        + QByteArray::number(port) + "\ntransport = \"udp\"\nedition = 2\nsendTimeout = \"5s\"\n";
}

QStringList simArguments(const QString& address, quint16 smsPort, const QStringList& extra)
{
    return QStringList{u"--addresses"_s, address, u"--port"_s, u"0"_s, u"--sms-port"_s, QString::number(smsPort)}
        + extra;
}

// Each look asks the daemon over HTTP: taken less often.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return gwtest::waitFor(done, timeoutMs, 50);
}

QString programFrom(const char* variable)
{
    const QString path = qEnvironmentVariable(variable);
    return path.isEmpty() || path.endsWith(u"-NOTFOUND"_s) ? QString() : path;
}

struct Raw {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// A plain GET on loopback, with the bearer token or without.
Raw get(const QUrl& url, const QByteArray& token = {})
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    network.setTransferTimeout(10000);
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Raw r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    r.body = reply->readAll();
    reply->deleteLater();
    return r;
}

QUrl apiUrl(const QString& path)
{
    return QUrl(u"http://127.0.0.1:%1%2"_s.arg(kApiPort).arg(path));
}

// The value of one sample (name{labels} exactly as the daemon writes it).
std::optional<double> sampleOf(const QByteArray& text, const QByteArray& series)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.sliced(series.size() + 1).toDouble();
    }
    return std::nullopt;
}

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names of the samples a scrape holds (histograms' _bucket, _sum and _count).
QSet<QString> sampleNames(const QByteArray& exposition)
{
    QSet<QString> names;
    for (const QByteArray& line : exposition.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        qsizetype end = 0;
        while (end < line.size() && line[end] != '{' && line[end] != ' ')
            ++end;
        names.insert(QString::fromLatin1(line.first(end)));
    }
    return names;
}

// The gateway's metric names that a text mentions.
QSet<QString> metricNamesIn(const QString& text)
{
    static const QRegularExpression name(uR"(\bncsmsd_[a-z0-9_]+\b)"_s);
    QSet<QString> names;
    auto it = name.globalMatch(text);
    while (it.hasNext())
        names.insert(it.next().captured(0));
    return names;
}

// Every query of the dashboard's panels, rows' panels included, with
// Grafana's variables given values Prometheus reads: all gateways, and a
// rate's window.
QStringList dashboardQueries(const QByteArray& json)
{
    QStringList queries;
    std::function<void(const QJsonArray&)> walk = [&](const QJsonArray& panels) {
        for (const QJsonValue& p : panels) {
            for (const QJsonValue& t : p.toObject().value(u"targets"_s).toArray()) {
                QString expr = t.toObject().value(u"expr"_s).toString();
                queries << expr.replace(u"$instance"_s, u".*"_s).replace(u"$__rate_interval"_s, u"1m"_s);
            }
            walk(p.toObject().value(u"panels"_s).toArray());
        }
    };
    walk(QJsonDocument::fromJson(json).object().value(u"panels"_s).toArray());
    return queries;
}

// The Grafana variables' queries (label_values(...)), which are not PromQL.
QString dashboardVariables(const QByteArray& json)
{
    return QString::fromUtf8(QJsonDocument(QJsonDocument::fromJson(json).object().value(u"templating"_s).toObject())
                                 .toJson(QJsonDocument::Compact));
}

// A Prometheus server of the test's own: on loopback, its storage and its
// configuration in a temporary folder, stopped when it goes.
class PrometheusServer {
public:
    ~PrometheusServer() { stop(); }

    std::optional<QString> start(const QString& program, const QString& tokenFile, const QString& rulesFile = {})
    {
        QFile config(m_dir.filePath(u"prometheus.yml"_s));
        if (!config.open(QIODevice::WriteOnly))
            return u"cannot write its configuration"_s;
        // One job with the daemon's token, one without, each every second;
        // the rules evaluated every second too.
        config.write(QByteArray("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n")
                     + (rulesFile.isEmpty() ? QByteArray() : "rule_files:\n  - " + rulesFile.toUtf8() + "\n")
                     + "scrape_configs:\n"
                     "  - job_name: ncsmsd\n"
                     "    authorization:\n      type: Bearer\n      credentials_file: "
                     + tokenFile.toUtf8() + "\n"
                     "    static_configs:\n      - targets: ['127.0.0.1:" + QByteArray::number(kApiPort) + "']\n"
                     "  - job_name: ncsmsd-without-token\n"
                     "    static_configs:\n      - targets: ['127.0.0.1:" + QByteArray::number(kApiPort) + "']\n");
        config.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir.filePath(u"prometheus.log"_s));
        m_process.start(program, {u"--config.file="_s + config.fileName(),
                                  u"--storage.tsdb.path="_s + m_dir.filePath(u"data"_s),
                                  u"--web.listen-address=127.0.0.1:%1"_s.arg(kPrometheusPort)});
        if (!m_process.waitForStarted(10000))
            return u"it does not start: "_s + m_process.errorString();
        const bool ready = waitFor([this] {
            return m_process.state() != QProcess::Running || get(url(u"/-/ready"_s)).status == 200;
        }, 60000);
        if (!ready || m_process.state() != QProcess::Running)
            return u"it is not ready: "_s + log().right(2000);
        return std::nullopt;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The first sample of an instant query, or nothing when it has none yet.
    std::optional<double> query(const QString& expression) const
    {
        QUrl u = url(u"/api/v1/query"_s);
        QUrlQuery q;
        q.addQueryItem(u"query"_s, QString::fromLatin1(QUrl::toPercentEncoding(expression)));
        u.setQuery(q);
        const Raw r = get(u);
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        const QJsonArray result = o.value(u"data"_s).toObject().value(u"result"_s).toArray();
        if (r.status != 200 || result.isEmpty())
            return std::nullopt;
        return result.first().toObject().value(u"value"_s).toArray().at(1).toString().toDouble();
    }

    // The whole answer of the HTTP API at `path` with `parameters`.
    QJsonObject api(const QString& path, const QList<std::pair<QString, QString>>& parameters = {}) const
    {
        QUrl u = url(path);
        QUrlQuery q;
        for (const auto& [key, value] : parameters)
            q.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        u.setQuery(q);
        return QJsonDocument::fromJson(get(u).body).object();
    }

    QString log() const
    {
        QFile f(m_dir.filePath(u"prometheus.log"_s));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

private:
    static QUrl url(const QString& path) { return QUrl(u"http://127.0.0.1:%1%2"_s.arg(kPrometheusPort).arg(path)); }

    QTemporaryDir m_dir;
    QProcess m_process;
};

}  // namespace

class TestMetricsDaemon : public QObject {
    Q_OBJECT
public:
    bool toolMissing = false;

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void scrape();
    void promtoolChecksIt();
    void openMetricsNeedNoToken();
    void prometheusScrapesIt();
    void rulesAndDashboardNameServedSeries();

private:
    // Two boxes: "lobby" sends (its report after 200 ms), "cellar" refuses
    // every text as too long ("20"); one message to each, and an incoming
    // message from the lobby twice.
    void sendAFew();

    std::unique_ptr<NcSimProcess> m_good;
    std::unique_ptr<NcSimProcess> m_bad;
    std::unique_ptr<DaemonProcess> m_daemon;
};

void TestMetricsDaemon::initTestCase()
{
    if (DaemonProcess::program().isEmpty() || NcSimProcess::program().isEmpty())
        QSKIP("NCSMSD and NCSIM name the programs under test");
    if (qEnvironmentVariable("NC_NETNS_HOST").isEmpty())
        QSKIP("runs the daemon and Prometheus only inside a network namespace of their own (scripts/netns-run)");
}

void TestMetricsDaemon::init()
{
    m_good = std::make_unique<NcSimProcess>();
    QVERIFY2(m_good->start(simArguments(u"127.0.0.2"_s, 1234, {u"--report"_s, u"ok"_s, u"--send-time"_s, u"200"_s})),
             qPrintable(m_good->errorOutput()));
    m_bad = std::make_unique<NcSimProcess>();
    QVERIFY2(m_bad->start(simArguments(u"127.0.0.5"_s, 1235, {u"--report"_s, u"fail:0"_s})),
             qPrintable(m_bad->errorOutput()));
    m_daemon = std::make_unique<DaemonProcess>();
}

void TestMetricsDaemon::cleanup()
{
    m_daemon.reset();
    m_good.reset();
    m_bad.reset();
}

void TestMetricsDaemon::sendAFew()
{
    DaemonProcess& daemon = *m_daemon;
    const QString boxes[][2] = {{u"lobby"_s, u"sent"_s}, {u"cellar"_s, u"failed"_s}};
    for (const auto& [box, state] : boxes) {
        const Answer a = daemon.request("POST", "/v1/messages",
                                        QJsonObject{{u"to"_s, u"13900000000"_s}, {u"text"_s, u"你好"_s}, {u"box"_s, box}});
        QCOMPARE(a.status, 202);
        const QByteArray path = "/v1/messages/" + QByteArray::number(a.json.value(u"id"_s).toInteger());
        QString seen;
        QVERIFY2(waitFor([&] { return (seen = daemon.request("GET", path).json.value(u"state"_s).toString()) == state; },
                         20000),
                 qPrintable(box + u": "_s + seen));
    }
    // A UDP box sends its incoming messages to whoever last sent it a frame.
    for (int i = 0; i < 2; ++i)
        m_good->send(u"incoming 13800000000 26/12/31,12:00:00 来信"_s);
    QVERIFY(waitFor([&] { return daemon.log().contains(u"stored once"_s); }, 10000));
}

void TestMetricsDaemon::scrape()
{
    m_daemon->configure(boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234) + boxToml(u"cellar"_s, u"127.0.0.5"_s, 1235),
                        kApiPort);
    QVERIFY2(m_daemon->start(), qPrintable(m_daemon->log()));
    sendAFew();

    QCOMPARE(get(apiUrl(u"/metrics"_s)).status, 401);
    QCOMPARE(get(apiUrl(u"/metrics"_s), "not-the-token").status, 401);
    const Raw r = get(apiUrl(u"/metrics"_s), gwtest::kToken);
    QCOMPARE(r.status, 200);
    QVERIFY2(r.contentType.startsWith("text/plain; version=0.0.4"), r.contentType.constData());
    const QByteArray& text = r.body;

    struct Row {
        QByteArray series;
        double value;
    };
    const Row rows[] = {
        {R"(ncsmsd_messages{state="sent"})", 1},
        {R"(ncsmsd_messages{state="failed"})", 1},
        {R"(ncsmsd_messages{state="queued"})", 0},
        {"ncsmsd_oldest_queued_age_seconds", 0},
        {"ncsmsd_store_up", 1},
        {R"(ncsmsd_send_outcomes_total{box="lobby",code="",outcome="sent",report="1"})", 1},
        {R"(ncsmsd_send_outcomes_total{box="cellar",code="0",outcome="failed",report="2"})", 1},
        {"ncsmsd_report_seconds_count", 2},
        {R"(ncsmsd_incoming_messages_total{box="lobby",result="stored"})", 1},
        {R"(ncsmsd_incoming_messages_total{box="lobby",result="repeat"})", 1},
        {R"(ncsmsd_box_up{box="lobby"})", 1},
        {R"(ncsmsd_box_up{box="cellar"})", 1},
        {R"(ncsmsd_box_parked{box="cellar"})", 0},
        {R"(ncsmsd_box_in_flight{box="lobby"})", 0},
        {R"(ncsmsd_dropped_frames_total{why="strayReport"})", 0},
        {R"(ncsmsd_http_requests_total{method="POST",route="/v1/messages",status="202"})", 2},
        {R"(ncsmsd_http_requests_total{method="GET",route="/metrics",status="401"})", 2},
    };
    for (const Row& row : rows) {
        const auto seen = sampleOf(text, row.series);
        QVERIFY2(seen, (row.series + " is not in:\n" + text).constData());
        QVERIFY2(*seen == row.value, (row.series + " is " + QByteArray::number(*seen)).constData());
    }
    // The lobby's report came 200 ms after its frame; the cellar's at once.
    const auto sum = sampleOf(text, "ncsmsd_report_seconds_sum");
    QVERIFY(sum && *sum >= 0.2 && *sum < 5);
    QCOMPARE(sampleOf(text, R"(ncsmsd_report_seconds_bucket{le="0.1"})"), std::optional<double>(1));
    QVERIFY(!m_daemon->log().contains(QString::fromLatin1(gwtest::kToken)));
    QCOMPARE(m_daemon->terminate(), std::optional<int>(0));
}

void TestMetricsDaemon::promtoolChecksIt()
{
    const QString promtool = programFrom("PROMTOOL");
    if (promtool.isEmpty()) {
        toolMissing = true;
        QSKIP("promtool (Debian's prometheus package) is not installed");
    }
    m_daemon->configure(boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234) + boxToml(u"cellar"_s, u"127.0.0.5"_s, 1235),
                        kApiPort);
    QVERIFY2(m_daemon->start(), qPrintable(m_daemon->log()));
    sendAFew();
    QVERIFY(get(apiUrl(u"/v1/messages/999999"_s), gwtest::kToken).status == 404);
    const Raw r = get(apiUrl(u"/metrics"_s), gwtest::kToken);
    QCOMPARE(r.status, 200);
    QProcess check;
    check.start(promtool, {u"check"_s, u"metrics"_s});
    QVERIFY(check.waitForStarted());
    check.write(r.body);
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(30000));
    const QString said = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, qPrintable(said));
    // Not even a lint warning (a name, a unit, a missing HELP).
    QVERIFY2(said.trimmed().isEmpty(), qPrintable(said));
}

void TestMetricsDaemon::openMetricsNeedNoToken()
{
    m_daemon->configure(boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234), kApiPort, "openMetrics = true\n");
    QVERIFY2(m_daemon->start(), qPrintable(m_daemon->log()));
    const Raw open = get(apiUrl(u"/metrics"_s));
    QCOMPARE(open.status, 200);
    QVERIFY(open.body.contains("ncsmsd_messages{state=\"sent\"} 0"));
    // The rest of the API still takes its token.
    QCOMPARE(get(apiUrl(u"/v1/stats"_s)).status, 401);
    QCOMPARE(get(apiUrl(u"/v1/boxes"_s)).status, 401);
    QCOMPARE(m_daemon->terminate(), std::optional<int>(0));
}

void TestMetricsDaemon::prometheusScrapesIt()
{
    const QString program = programFrom("PROMETHEUS");
    if (program.isEmpty()) {
        toolMissing = true;
        QSKIP("prometheus (Debian's prometheus package) is not installed");
    }
    m_daemon->configure(boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234) + boxToml(u"cellar"_s, u"127.0.0.5"_s, 1235),
                        kApiPort);
    QVERIFY2(m_daemon->start(), qPrintable(m_daemon->log()));
    sendAFew();

    PrometheusServer prometheus;
    if (const auto why = prometheus.start(program, m_daemon->tokenPath(), qEnvironmentVariable("NC_ALERT_RULES")))
        QFAIL(qPrintable(u"Prometheus: "_s + *why));
    std::optional<double> sent;
    QVERIFY2(waitFor([&] { return (sent = prometheus.query(u"ncsmsd_messages{state=\"sent\"}"_s)).has_value(); }, 30000),
             qPrintable(prometheus.log().right(3000)));
    QCOMPARE(*sent, 1.0);
    QCOMPARE(prometheus.query(u"ncsmsd_messages{state=\"failed\"}"_s), std::optional<double>(1));
    QCOMPARE(prometheus.query(u"sum(ncsmsd_send_outcomes_total{outcome=\"sent\"})"_s), std::optional<double>(1));
    QCOMPARE(prometheus.query(u"up{job=\"ncsmsd\"}"_s), std::optional<double>(1));
    // Without the token the daemon refuses the scrape: the target is down.
    std::optional<double> refused;
    QVERIFY(waitFor([&] { return (refused = prometheus.query(u"up{job=\"ncsmsd-without-token\"}"_s)).has_value(); },
                    10000));
    QCOMPARE(*refused, 0.0);

    // The alerting rules, evaluated on the daemon's series: each healthy,
    // and none firing for a gateway whose boxes are up and queue empty.
    QJsonArray rules;
    QVERIFY2(waitFor([&] {
        rules = {};
        for (const QJsonValue& g : prometheus.api(u"/api/v1/rules"_s).value(u"data"_s).toObject().value(u"groups"_s).toArray())
            for (const QJsonValue& r : g.toObject().value(u"rules"_s).toArray())
                rules.append(r);
        return !rules.isEmpty() && std::all_of(rules.cbegin(), rules.cend(), [](const QJsonValue& r) {
            return r.toObject().value(u"health"_s).toString() != u"unknown"_s;
        });
    }, 30000), qPrintable(prometheus.log().right(3000)));
    for (const QJsonValue& r : std::as_const(rules)) {
        const QJsonObject rule = r.toObject();
        const QString name = rule.value(u"name"_s).toString();
        QVERIFY2(rule.value(u"health"_s).toString() == u"ok"_s,
                 qPrintable(name + u": "_s + rule.value(u"lastError"_s).toString()));
        QVERIFY2(rule.value(u"state"_s).toString() == u"inactive"_s, qPrintable(name + u" is "_s + rule.value(u"state"_s).toString()));
    }
    // Every query of the dashboard, evaluated on them without an error.
    for (const QString& query : dashboardQueries(fileText(qEnvironmentVariable("NC_DASHBOARD")))) {
        const QJsonObject answer = prometheus.api(u"/api/v1/query"_s, {{u"query"_s, query}});
        QVERIFY2(answer.value(u"status"_s).toString() == u"success"_s,
                 qPrintable(query + u": "_s + answer.value(u"error"_s).toString()));
    }
    prometheus.stop();
    QCOMPARE(m_daemon->terminate(), std::optional<int>(0));
}

void TestMetricsDaemon::rulesAndDashboardNameServedSeries()
{
    const QString promtool = programFrom("PROMTOOL");
    if (promtool.isEmpty()) {
        toolMissing = true;
        QSKIP("promtool (Debian's prometheus package) is not installed");
    }
    const QByteArray rules = fileText(qEnvironmentVariable("NC_ALERT_RULES"));
    const QByteArray dashboard = fileText(qEnvironmentVariable("NC_DASHBOARD"));
    QVERIFY2(!rules.isEmpty() && !dashboard.isEmpty(), "NC_ALERT_RULES and NC_DASHBOARD name the files the package ships");

    // A webhook, so that its series are served; nothing listens on its port.
    const QString secret = m_daemon->folder() + u"/hook.secret"_s;
    QFile secretFile(secret);
    QVERIFY(secretFile.open(QIODevice::WriteOnly));
    secretFile.write("a-secret-of-the-test\n");
    secretFile.close();
    QVERIFY(secretFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    m_daemon->configure(boxToml(u"lobby"_s, u"127.0.0.2"_s, 1234) + boxToml(u"cellar"_s, u"127.0.0.5"_s, 1235)
                            + "[[webhook]]\nurl = \"http://127.0.0.1:9/sms\"\nevents = [\"sent\"]\nsecretFile = \""
                            + secret.toUtf8() + "\"\n",
                        kApiPort);
    QVERIFY2(m_daemon->start(), qPrintable(m_daemon->log()));
    sendAFew();
    const Raw r = get(apiUrl(u"/metrics"_s), gwtest::kToken);
    QCOMPARE(r.status, 200);
    const QSet<QString> served = sampleNames(r.body);

    const QStringList queries = dashboardQueries(dashboard);
    QVERIFY(!queries.isEmpty());
    const QSet<QString> named = metricNamesIn(QString::fromUtf8(rules)) + metricNamesIn(queries.join(u'\n'))
        + metricNamesIn(dashboardVariables(dashboard));
    QVERIFY(!named.isEmpty());
    QStringList unknown = (named - served).values();
    unknown.sort();
    QVERIFY2(unknown.isEmpty(), qPrintable(u"named but not served: "_s + unknown.join(u", "_s) + u"\nserved:\n"_s
                                           + QString::fromUtf8(r.body)));

    // promtool parses each query as it parses a rule's expression.
    QTemporaryDir scratch;
    QFile recorded(scratch.filePath(u"dashboard-rules.yml"_s));
    QVERIFY(recorded.open(QIODevice::WriteOnly));
    recorded.write("groups:\n  - name: dashboard\n    rules:\n");
    for (qsizetype i = 0; i < queries.size(); ++i) {
        recorded.write("      - record: ncsmsd:dashboard_query_" + QByteArray::number(i) + "\n        expr: "
                       + QJsonDocument(QJsonArray{queries[i]}).toJson(QJsonDocument::Compact).sliced(1).chopped(1) + "\n");
    }
    recorded.close();
    for (const QString& file : {qEnvironmentVariable("NC_ALERT_RULES"), recorded.fileName()}) {
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(promtool, {u"check"_s, u"rules"_s, file});
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
                 qPrintable(file + u":\n"_s + QString::fromUtf8(check.readAll()) + QString::fromUtf8(fileText(file))));
    }
    QCOMPARE(m_daemon->terminate(), std::optional<int>(0));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestMetricsDaemon test;
    const int failed = QTest::qExec(&test, argc, argv);
    return failed == 0 && test.toolMissing ? 77 : failed;
}

#include "tst_metrics_daemon.moc"
