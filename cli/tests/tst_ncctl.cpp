// ncctl itself against simulated devices inside a network namespace of its own
// (scripts/netns-run): every command's main path, its JSON and CSV read back,
// every exit status, and what reaches the devices (the simulator's log) when a
// save is refused or left unacknowledged; the English texts under an English
// locale beside the machine output that stays the same in every language.

#include <testing/NcSimProcess.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

QString ncctl() { return qEnvironmentVariable("NCCTL"); }

// The program runs with no locale of its own (Chinese texts) unless the
// environment names one: the developer's locale decides nothing here.
// `wrapper`: a program that runs ncctl, with its own arguments before it.
Run run(const QStringList& arguments, const QStringList& environment = {}, const QStringList& wrapper = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(env);
    if (wrapper.isEmpty())
        process.start(ncctl(), arguments);
    else
        process.start(wrapper.front(), wrapper.mid(1) + QStringList{ncctl()} + arguments);
    const int timeoutMs = 20000;
    Run result;
    // Events run meanwhile, so that a device of the test's own answers.
    QSignalSpy finished(&process, &QProcess::finished);
    if (process.state() != QProcess::NotRunning && !finished.wait(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = u"ncctl did not end"_s;
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString describe(const Run& r)
{
    return u"status %1\nstdout:\n%2\nstderr:\n%3"_s.arg(r.status).arg(r.out, r.err);
}

// Chinese and the full-width punctuation that goes with it.
bool hasChinese(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF);
    });
}

// CSV as devicesCsv writes it: no cell of the simulator's devices is quoted.
QList<QStringList> csvRows(const QString& text)
{
    QList<QStringList> rows;
    for (const QString& line : text.split(u"\r\n"_s, Qt::SkipEmptyParts))
        rows << line.split(u',');
    return rows;
}

}  // namespace

class TestNcctl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void help_data();
    void help();
    void usage_data();
    void usage();
    void noGuiLibraries();
    void language_data();
    void language();
    void machineOutput_data();
    void machineOutput();

    void discoverTable();
    void discoverJson();
    void discoverCsv();
    void discoverNobody();
    void progressLine_data();
    void progressLine();
    void show();
    void showAbsent();

    void setSaves();
    void setNetworkSide();
    void setUnacknowledged();
    void setRefused_data();
    void setRefused();
    void setForced();
    void setDryRun();
    void setLocalAddress_data();
    void setLocalAddress();
    void setModeOfTheDevice();
    void readBoundByTimeout_data();
    void readBoundByTimeout();
    void sharedAddressNote_data();
    void sharedAddressNote();

    void applyCsv();
    void applyJson();
    void applySharedAddress();
    void foreignBoxBehindTheRouter_data();
    void foreignBoxBehindTheRouter();

    void smsSend_data();
    void smsSend();
    void smsSendNoReport();
    void smsSendPortTaken();
    void smsSendTooLongForUdp();
    void smsSendUnreachable_data();
    void smsSendUnreachable();
    void smsListenJson();
    void smsListenEndsOnSignal();

private:
    void startSim(const QStringList& extra = {});
    bool simLogged(const QString& pattern) const;
    bool simSilent(const QString& pattern) const;

    QStringList m_devices;
    std::unique_ptr<NcSimProcess> m_sim;
};

void TestNcctl::initTestCase()
{
    m_devices = qEnvironmentVariable("NC_NETNS_DEVICES").split(u' ', Qt::SkipEmptyParts);
    if (m_devices.size() < 3)
        QSKIP("needs a test namespace with three device addresses (scripts/netns-run --hosts 3)");
    QVERIFY2(QFileInfo(ncctl()).isExecutable(), "NCCTL names the program");
}

void TestNcctl::cleanup() { m_sim.reset(); }

void TestNcctl::startSim(const QStringList& extra)
{
    m_sim = std::make_unique<NcSimProcess>();
    QVERIFY2(m_sim->start(QStringList{u"--addresses"_s, m_devices.join(u','), u"--port"_s, u"5678"_s} + extra),
             qPrintable(m_sim->errorOutput()));
}

bool TestNcctl::simLogged(const QString& pattern) const
{
    return !m_sim->waitForLines(QRegularExpression(pattern), 1, 2000).isEmpty();
}

bool TestNcctl::simSilent(const QString& pattern) const
{
    // What the program sent has reached the simulator's log by the time a
    // later line has; a short wait covers the last datagrams.
    QTest::qWait(300);
    const QRegularExpression re(pattern);
    for (const QString& line : m_sim->lines()) {
        if (re.match(line).hasMatch())
            return false;
    }
    return true;
}

void TestNcctl::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("ncctl") << QStringList{u"--help"_s};
    for (const char* command : {"discover", "show", "set", "apply"})
        QTest::newRow(command) << QStringList{QString::fromLatin1(command), u"--help"_s};
    QTest::newRow("sms send") << QStringList{u"sms"_s, u"send"_s, u"--help"_s};
    QTest::newRow("sms listen") << QStringList{u"sms"_s, u"listen"_s, u"--help"_s};
}

void TestNcctl::help()
{
    QFETCH(QStringList, arguments);
    const Run r = run(arguments);
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    QVERIFY2(r.out.contains(u"退出状态"_s) && r.out.contains(u"本机网络故障"_s), qPrintable(r.out));
    // Qt's own headings speak the help's language.
    QVERIFY2(!r.out.contains(u"Options:"_s) && !r.out.contains(u"Arguments:"_s), qPrintable(r.out));
    if (arguments.size() > 1)
        QVERIFY2(r.out.contains(u"\n选项：\n"_s), qPrintable(r.out));
}

void TestNcctl::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{u"reboot"_s};
    QTest::newRow("unknown option") << QStringList{u"discover"_s, u"--xml"_s};
    QTest::newRow("json and csv") << QStringList{u"discover"_s, u"--json"_s, u"--csv"_s};
    QTest::newRow("timeout not a number") << QStringList{u"discover"_s, u"--timeout"_s, u"soon"_s};
    QTest::newRow("three-part address") << QStringList{u"show"_s, u"10.77.1"_s};
    QTest::newRow("set without changes") << QStringList{u"set"_s, u"10.77.1.1"_s};
    QTest::newRow("unknown field") << QStringList{u"set"_s, u"10.77.1.1"_s, u"colour=red"_s};
    QTest::newRow("output-only field") << QStringList{u"set"_s, u"10.77.1.1"_s, u"version=9"_s};
    QTest::newRow("address is no field") << QStringList{u"set"_s, u"10.77.1.1"_s, u"address=10.77.1.9"_s};
    QTest::newRow("bad edition") << QStringList{u"set"_s, u"10.77.1.1"_s, u"sca=1"_s, u"--edition"_s, u"v2"_s};
    QTest::newRow("apply without file") << QStringList{u"apply"_s, u"/nonexistent/rows.csv"_s};
    QTest::newRow("number of 100 characters")
        << QStringList{u"sms"_s, u"send"_s, u"10.77.1.1"_s, QString(100, u'1'), u"x"_s};
    QTest::newRow("sms edition") << QStringList{u"sms"_s, u"listen"_s, u"10.77.1.1"_s, u"--edition"_s, u"v3"_s};
}

void TestNcctl::usage()
{
    QFETCH(QStringList, arguments);
    const Run r = run(arguments);
    QVERIFY2(r.status == 2, qPrintable(describe(r)));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
}

void TestNcctl::noGuiLibraries()
{
    QProcess ldd;
    ldd.start(u"ldd"_s, {ncctl()});
    QVERIFY(ldd.waitForFinished());
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    QVERIFY2(libraries.contains(u"libQt6Core"_s) && libraries.contains(u"libQt6Network"_s), qPrintable(libraries));
    QVERIFY2(!libraries.contains(u"libQt6Gui"_s) && !libraries.contains(u"libQt6Widgets"_s), qPrintable(libraries));
}

void TestNcctl::language_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("locale");
    QTest::addColumn<bool>("english");
    const QList<std::pair<const char*, QStringList>> commands{
        {"help", {u"--help"_s}},
        {"set help", {u"set"_s, u"--help"_s}},
        {"apply help", {u"apply"_s, u"--help"_s}},
        {"sms send help", {u"sms"_s, u"send"_s, u"--help"_s}},
        {"sms listen help", {u"sms"_s, u"listen"_s, u"--help"_s}},
        {"unknown command", {u"reboot"_s}},
        {"set without changes", {u"set"_s, u"10.77.1.1"_s}},
        {"set of an output-only field", {u"set"_s, u"10.77.1.1"_s, u"version=9"_s}},
        {"three-part address", {u"show"_s, u"10.77.1"_s}},
        {"timeout out of range", {u"discover"_s, u"--timeout"_s, u"0"_s}},
    };
    const QList<std::tuple<const char*, QStringList, bool>> locales{
        {"C", {u"LANG=C"_s}, false},
        {"zh_CN", {u"LANG=zh_CN.UTF-8"_s}, false},
        {"de_DE", {u"LANG=de_DE.UTF-8"_s}, false},
        {"C over en", {u"LANG=en_US.UTF-8"_s, u"LC_ALL=C"_s}, false},
        {"en_US", {u"LANG=en_US.UTF-8"_s}, true},
        {"en_GB by LC_ALL", {u"LANG=C"_s, u"LC_ALL=en_GB.UTF-8"_s}, true},
    };
    for (const auto& [command, arguments] : commands) {
        for (const auto& [name, locale, english] : locales)
            QTest::addRow("%s, %s", command, name) << arguments << locale << english;
    }
}

// Help and refusals in English under an English locale, every line of them;
// under any other locale, byte for byte what the program writes with none.
void TestNcctl::language()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, locale);
    QFETCH(bool, english);
    const Run none = run(arguments);
    const Run r = run(arguments, locale);
    QCOMPARE(r.status, none.status);
    QVERIFY2(r.status == 0 || r.status == 2, qPrintable(describe(r)));
    const QString& text = r.status == 0 ? r.out : r.err;
    QVERIFY2(!text.isEmpty(), qPrintable(describe(r)));
    QVERIFY2(hasChinese(none.status == 0 ? none.out : none.err), qPrintable(describe(none)));
    if (english) {
        QVERIFY2(!hasChinese(r.out) && !hasChinese(r.err), qPrintable(describe(r)));
        if (r.status == 0)
            QVERIFY2(r.out.contains(u"Exit status:"_s), qPrintable(r.out));
        else
            QVERIFY2(r.err.startsWith(u"ncctl: "_s), qPrintable(r.err));
    } else {
        QCOMPARE(r.out, none.out);
        QCOMPARE(r.err, none.err);
    }
}

void TestNcctl::machineOutput_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("arguments");  // @0: the first device, @FILE: the file below
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");       // a part of the output
    const QStringList settings{u"--settings"_s, QFINDTESTDATA("sim-settings.ini")};
    QTest::newRow("discover --json") << settings << QStringList{u"discover"_s, u"--timeout"_s, u"500"_s, u"--json"_s}
                                     << QByteArray() << u"\"version\":\"2.3\""_s;
    QTest::newRow("discover --csv") << settings << QStringList{u"discover"_s, u"--timeout"_s, u"500"_s, u"--csv"_s}
                                    << QByteArray() << u"address,mac,localIp"_s;
    QTest::newRow("discover table") << QStringList{} << QStringList{u"discover"_s, u"--timeout"_s, u"500"_s}
                                    << QByteArray() << u"address"_s;
    QTest::newRow("set --dry-run") << QStringList{} << QStringList{u"set"_s, u"@0"_s, u"mode=1"_s, u"--dry-run"_s}
                                   << QByteArray() << u"+TSPT=1;"_s;
    QTest::newRow("sms send, sent") << QStringList{} << QStringList{u"sms"_s, u"send"_s, u"@0"_s, u"10086"_s, u"x"_s}
                                    << QByteArray() << u"短信发送成功！"_s;
    QTest::newRow("sms send, busy") << QStringList{u"--report"_s, u"fail:3"_s}
                                    << QStringList{u"sms"_s, u"send"_s, u"@0"_s, u"10086"_s, u"x"_s} << QByteArray()
                                    << u"上一条短信正在发送中，请稍后再发！"_s;
    // The reasons of apply's JSON are read by scripts too.
    QTest::newRow("apply --json, refused") << QStringList{}
                                           << QStringList{u"apply"_s, u"@FILE"_s, u"--json"_s, u"--dry-run"_s}
                                           << QByteArray(R"([{"mac":"02A0C6000002","sca":"+86;"},
                                                            {"mac":"0000DEADBEEF","mode":1},
                                                            {"mac":"02A0C6000000","mode":1}])")
                                           << u"短信中心的内容不能含有分号"_s;
}

// What scripts read is the same under an English locale as under any other.
void TestNcctl::machineOutput()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    QTemporaryFile rows;
    QVERIFY(rows.open());
    rows.write(file);
    rows.close();
    arguments.replaceInStrings(u"@0"_s, m_devices[0]);
    arguments.replaceInStrings(u"@FILE"_s, rows.fileName());
    QList<Run> runs;
    for (const QStringList& locale : {QStringList{u"LANG=C"_s}, QStringList{u"LANG=en_US.UTF-8"_s}}) {
        startSim(simOptions);
        if (QTest::currentTestFailed())
            return;
        runs << run(arguments, locale);
        m_sim.reset();
    }
    QVERIFY2(runs[0].out.contains(expected), qPrintable(describe(runs[0])));
    QCOMPARE(runs[1].status, runs[0].status);
    QCOMPARE(runs[1].out, runs[0].out);
}

void TestNcctl::discoverTable()
{
    startSim();
    const Run r = run({u"discover"_s, u"--timeout"_s, u"500"_s});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith(u"address"_s));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(lines[i + 1].startsWith(m_devices[i] + u' '), qPrintable(r.out));
    QVERIFY(simLogged(u"^query 255\\.255\\.255\\.255 from "_s));
}

void TestNcctl::discoverJson()
{
    startSim({u"--settings"_s, QFINDTESTDATA("sim-settings.ini")});
    const Run r = run({u"discover"_s, u"--timeout"_s, u"500"_s, u"--json"_s});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonArray devices = document.array();
    QCOMPARE(devices.size(), 3);
    const QJsonObject first = devices[0].toObject();
    QCOMPARE(first.value(u"address"_s).toString(), m_devices[0]);
    QCOMPARE(first.value(u"mode"_s).toInteger(-1), 1);  // a number, not a text
    QVERIFY(first.value(u"mode"_s).isDouble());
    // Texts stand as the device sent them, quotes, backslashes and all.
    QCOMPARE(first.value(u"sca"_s).toString(), u"+86 \"a\\b\",c"_s);
    QCOMPARE(first.value(u"version"_s).toString(), u"2.3"_s);
    QCOMPARE(first.keys().size(), 16);
    // The second device answers as network-side firmware: no 4G mode, no version.
    const QJsonObject second = devices[1].toObject();
    QVERIFY(!second.contains(u"cdmaMode"_s));
    QVERIFY(!second.contains(u"version"_s));
    QCOMPARE(second.keys().size(), 14);
}

void TestNcctl::discoverCsv()
{
    startSim({u"--settings"_s, QFINDTESTDATA("sim-settings.ini")});
    const Run r = run({u"discover"_s, u"--timeout"_s, u"500"_s, u"--csv"_s});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    // The first device's SMS centre needs quoting; read it with the file reader's rules.
    QString text = r.out;
    QVERIFY(text.contains(u",\"+86 \"\"a\\b\"\",c\","_s));
    text.replace(u"\"+86 \"\"a\\b\"\",c\""_s, u"SCA"_s);
    const QList<QStringList> rows = csvRows(text);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].join(u','), u"address,mac,localIp,subnetMask,gateway,remoteIp,dns,localPort,remotePort,"
                                 u"baudRate,sca,mode,id,countryCode,cdmaMode,version"_s);
    for (int i = 1; i < 4; ++i) {
        QCOMPARE(rows[i].size(), 16);
        QCOMPARE(rows[i][0], m_devices[i - 1]);
    }
    QCOMPARE(rows[1][10], u"SCA"_s);
    QCOMPARE(rows[1][11], u"1"_s);
    QCOMPARE(rows[2][14], QString());  // the network-side device
}

void TestNcctl::discoverNobody()
{
    startSim({u"--silent"_s, m_devices.join(u',')});
    const Run r = run({u"discover"_s, u"--timeout"_s, u"300"_s, u"--json"_s});
    QVERIFY2(r.status == 1, qPrintable(describe(r)));
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0);
    QVERIFY(!r.err.isEmpty());
}

void TestNcctl::progressLine_data()
{
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<bool>("shown");
    QTest::newRow("a wait of 1.6 s") << u"1600"_s << true;
    QTest::newRow("a wait of 0.8 s") << u"800"_s << false;
}

void TestNcctl::progressLine()
{
    QFETCH(QString, timeout);
    QFETCH(bool, shown);
    startSim();
    // Standard error is a pipe here; NCCTL_PROGRESS=1 stands for a terminal.
    const Run r = run({u"discover"_s, u"--timeout"_s, timeout, u"--json"_s}, {u"NCCTL_PROGRESS=1"_s});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    QCOMPARE(r.err.contains(u"\r搜寻设备中"_s), shown);
    if (shown)
        QVERIFY2(r.err.endsWith(u"\r\033[K"_s), "the progress line is wiped at the end");
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 3);  // stdout holds the results only
}

void TestNcctl::show()
{
    startSim();
    const Run r = run({u"show"_s, m_devices[1], u"--json"_s});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    const QJsonObject device = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(device.value(u"address"_s).toString(), m_devices[1]);
    QCOMPARE(device.value(u"localIp"_s).toString(), m_devices[1]);
    QVERIFY(simLogged(u"^query %1 from "_s.arg(QRegularExpression::escape(m_devices[1]))));
    QVERIFY(simSilent(u"^query 255\\."_s));

    const Run text = run({u"show"_s, m_devices[1]});
    QVERIFY2(text.status == 0, qPrintable(describe(text)));
    QVERIFY(text.out.contains(QRegularExpression(u"^localIp +%1$"_s.arg(QRegularExpression::escape(m_devices[1])),
                                                 QRegularExpression::MultilineOption)));
}

void TestNcctl::showAbsent()
{
    startSim({u"--silent"_s, m_devices[2]});
    const Run r = run({u"show"_s, m_devices[2], u"--timeout"_s, u"300"_s});
    QVERIFY2(r.status == 1, qPrintable(describe(r)));
    QVERIFY(r.out.isEmpty());
    QVERIFY(r.err.contains(m_devices[2]));
}

void TestNcctl::setSaves()
{
    startSim();
    const Run r = run({u"set"_s, m_devices[0], u"sca=+8613800100500"_s, u"remotePort=9001"_s, u"mode=1"_s});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    QVERIFY2(r.out.contains(u"14/14"_s), qPrintable(r.out));
    const QString device = QRegularExpression::escape(m_devices[0]);
    QVERIFY(simLogged(u"^set %1 AT\\+TSMAC=.*\\+TSRPORT=9001;.*\\+TSSCA=\\+8613800100500;.*\\+TSPT=1;.*\\+TSCM="_s.arg(device)));
    QVERIFY(m_sim->waitForLine(QRegularExpression(u"^save %1$"_s.arg(device))));
    // The device took the values: the next reading shows them.
    const Run after = run({u"show"_s, m_devices[0], u"--json"_s});
    const QJsonObject values = QJsonDocument::fromJson(after.out.toUtf8()).object();
    QCOMPARE(values.value(u"remotePort"_s).toString(), u"9001"_s);
    QCOMPARE(values.value(u"mode"_s).toInteger(), 1);
}

void TestNcctl::setNetworkSide()
{
    startSim({u"--omit"_s, u"+VER,+TSCM"_s});
    const Run r = run({u"set"_s, m_devices[1], u"countryCode=852"_s});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    QVERIFY2(r.out.contains(u"13/13"_s), qPrintable(r.out));
    const QString device = QRegularExpression::escape(m_devices[1]);
    QVERIFY(simLogged(u"^set %1 .*\\+TSCRCODE=852;\\\\r\\\\n$"_s.arg(device)));
    QVERIFY(simSilent(u"\\+TSCM="_s));
    QVERIFY(m_sim->waitForLine(QRegularExpression(u"^save %1$"_s.arg(device))));
    // The 4G mode is no field of this device.
    const Run refused = run({u"set"_s, m_devices[1], u"cdmaMode=1"_s});
    QVERIFY2(refused.status == 2, qPrintable(describe(refused)));
}

void TestNcctl::setUnacknowledged()
{
    startSim({u"--ack"_s, u"missing:+TSSCA"_s});
    const Run r = run({u"set"_s, m_devices[0], u"sca=+8613800100500"_s, u"--timeout"_s, u"800"_s});
    QVERIFY2(r.status == 1, qPrintable(describe(r)));
    QVERIFY2(r.out.contains(u"13/14"_s), qPrintable(r.out));
    QVERIFY2(r.err.contains(u"未确认的字段：sca"_s), qPrintable(r.err));
    QVERIFY(simLogged(u"^set "_s));
    QVERIFY2(simSilent(u"^save "_s), "AT&W went out after a field was left unacknowledged");
}

void TestNcctl::setRefused_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("MAC of 11") << QStringList{u"mac=0123456789A"_s} << u"物理地址错误"_s;
    QTest::newRow("MAC with separators") << QStringList{u"mac=01:23:45:67:89:AB"_s} << u"物理地址错误"_s;
    // The window's own rules and messages.
    QTest::newRow("semicolon") << QStringList{u"sca=+86;+TSPT=0"_s} << u"短信中心的内容不能含有分号"_s;
    QTest::newRow("line break") << QStringList{u"countryCode=86\r\nAT&W"_s} << u"国家或地区代码的内容不能含有分号"_s;
    QTest::newRow("beyond one byte") << QStringList{u"id=设备"_s} << u"硬件ID不能含有设备无法接收的字符"_s;
    QTest::newRow("mode 2") << QStringList{u"mode=2"_s} << u"请选择通信模式！mode=2"_s;
    // Values that the window's check box and rate list never give.
    QTest::newRow("cdmaMode 3") << QStringList{u"cdmaMode=3"_s} << u"cdmaMode"_s;
    QTest::newRow("baudRate 230400") << QStringList{u"baudRate=230400"_s} << u"baudRate"_s;
    QTest::newRow("three-part gateway") << QStringList{u"gateway=10.77.1"_s} << u"默认网关格式错误！请重新填写！"_s;
    QTest::newRow("port 0") << QStringList{u"localPort=0"_s} << u"本地端口必须是1到65535之间的整数！"_s;
    // A finding asks in the window; here it refuses unless forced.
    QTest::newRow("gateway outside the subnet, not forced") << QStringList{u"gateway=10.88.0.1"_s}
                                                            << u"默认网关10.88.0.1不在本设备的子网"_s;
}

void TestNcctl::setRefused()
{
    QFETCH(QStringList, changes);
    QFETCH(QString, reason);
    startSim();
    const Run r = run(QStringList{u"set"_s, m_devices[0]} + changes);
    QVERIFY2(r.status == 2, qPrintable(describe(r)));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QVERIFY2(simSilent(u"^set"_s) && simSilent(u"^save"_s), "a refused value reached the device");
}

void TestNcctl::setForced()
{
    startSim();
    const Run r = run({u"set"_s, m_devices[0], u"gateway=10.88.0.1"_s, u"--force"_s});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    QVERIFY2(r.err.contains(u"默认网关10.88.0.1不在本设备的子网"_s), qPrintable(r.err));  // still told
    QVERIFY(simLogged(u"^set %1 .*\\+TSGW=10\\.88\\.0\\.1;"_s.arg(QRegularExpression::escape(m_devices[0]))));
    QVERIFY(simLogged(u"^save %1$"_s.arg(QRegularExpression::escape(m_devices[0]))));
}

void TestNcctl::setDryRun()
{
    startSim();
    const Run r = run({u"set"_s, m_devices[2], u"gateway=10.77.1.254"_s, u"--dry-run"_s});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    QVERIFY2(r.out.startsWith(u"AT+TSMAC=02A0C6000002;"_s) && r.out.contains(u"+TSGW=10.77.1.254;"_s)
                 && r.out.endsWith(u"+TSCM=0;\n"_s),
             qPrintable(r.out));
    QVERIFY(simSilent(u"^set"_s));
}

void TestNcctl::setLocalAddress_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("note");  // on standard error
    QTest::addColumn<bool>("sent");
    const QString taken = u"本地IP地址%1已被列表中的另一台设备使用"_s;
    // The third device reports a local address other than the one it answers from.
    QTest::newRow("the address another device answers from")
        << QStringList{u"localIp=10.77.1.2"_s} << 2 << taken.arg(u"10.77.1.2"_s) << false;
    QTest::newRow("the address another device reports")
        << QStringList{u"localIp=10.77.1.50"_s} << 2 << taken.arg(u"10.77.1.50"_s) << false;
    QTest::newRow("forced") << QStringList{u"localIp=10.77.1.2"_s, u"--force"_s} << 0 << taken.arg(u"10.77.1.2"_s)
                            << true;
    QTest::newRow("dry run, refused") << QStringList{u"localIp=10.77.1.2"_s, u"--dry-run"_s} << 2
                                      << taken.arg(u"10.77.1.2"_s) << false;
    QTest::newRow("a free address") << QStringList{u"localIp=10.77.1.200"_s} << 0 << QString() << true;
    QTest::newRow("its own address") << QStringList{u"localIp=10.77.1.1"_s, u"sca=1"_s} << 0 << QString() << true;
}

// A new local address that another device uses asks in the window; here it
// is refused unless forced, whichever devices the command line had to search for.
void TestNcctl::setLocalAddress()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, note);
    QFETCH(bool, sent);
    QTemporaryFile settings;
    QVERIFY(settings.open());
    settings.write("[10.77.1.3]\nLocalIPAddr=10.77.1.50\n");
    settings.close();
    startSim({u"--settings"_s, settings.fileName()});
    const Run r = run(QStringList{u"set"_s, m_devices[0]} + options);
    QVERIFY2(r.status == status, qPrintable(describe(r)));
    if (note.isEmpty())
        QVERIFY2(!r.err.contains(u"本地IP地址"_s), qPrintable(r.err));
    else
        QVERIFY2(r.err.contains(note), qPrintable(r.err));
    if (sent)
        QVERIFY(simLogged(u"^save 10\\.77\\.1\\.1$"_s));
    else
        QVERIFY2(simSilent(u"^set "_s), "a refused address reached the device");
}

// A device that reports a mode the window's list does not have: the refusal
// names the field and the values it takes.
void TestNcctl::setModeOfTheDevice()
{
    QTemporaryFile settings;
    QVERIFY(settings.open());
    settings.write("[10.77.1.1]\nPt=2\n");
    settings.close();
    startSim({u"--settings"_s, settings.fileName()});
    const Run r = run({u"set"_s, m_devices[0], u"sca=1"_s});
    QVERIFY2(r.status == 2, qPrintable(describe(r)));
    QVERIFY2(r.err.contains(u"请选择通信模式！"_s) && r.err.contains(u"mode=0"_s) && r.err.contains(u"mode=1"_s),
             qPrintable(r.err));
    QVERIFY(simSilent(u"^set "_s));
    const Run chosen = run({u"set"_s, m_devices[0], u"sca=1"_s, u"mode=1"_s});
    QVERIFY2(chosen.status == 0, qPrintable(describe(chosen)));
}

void TestNcctl::readBoundByTimeout_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("show") << QStringList{u"show"_s, u"10.77.1.1"_s, u"--timeout"_s, u"3000"_s};
    QTest::newRow("set") << QStringList{u"set"_s, u"10.77.1.1"_s, u"sca=1"_s, u"--timeout"_s, u"3000"_s};
}

// A box that takes 2.5 s to answer is read within a timeout of 3 s, by show
// and by set alike.
void TestNcctl::readBoundByTimeout()
{
    QFETCH(QStringList, arguments);
    startSim({u"--reply-delay"_s, u"2500"_s});
    const Run r = run(arguments);
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
}

void TestNcctl::sharedAddressNote_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("laterMs");  // when the second box answers
    for (const int ms : {0, 50}) {
        QTest::addRow("show, second after %d ms", ms) << QStringList{u"show"_s, u"10.77.1.2"_s} << ms;
        QTest::addRow("set --dry-run, second after %d ms", ms)
            << QStringList{u"set"_s, u"10.77.1.2"_s, u"sca=1"_s, u"--dry-run"_s} << ms;
    }
}

// Two boxes answer from one address, the second a little after the first:
// the note says so however their answers fall.
void TestNcctl::sharedAddressNote()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, laterMs);
    QUdpSocket boxes;
    QVERIFY(boxes.bind(QHostAddress(m_devices[1]), 5678));
    auto reply = [this](const char* mac) {
        return "AT+TSMAC="_ba + mac + ";+TSLIPADDR="_ba + m_devices[1].toLatin1()
               + ";+TSLPORT=1234;+TSRIPADDR=10.77.1.254;+TSRPORT=8001;+TSSUBNET=255.255.255.0;+TSGW=10.77.1.1;"
                 "+TSBAUD=115200;+TSSCA=;+TSDNS=10.77.1.1;+TSPT=0;+TSID=1;+TSCRCODE=86;+TSCM=0;+VER=2.3\r\nOK\r\n"_ba;
    };
    connect(&boxes, &QUdpSocket::readyRead, this, [&] {
        while (boxes.hasPendingDatagrams()) {
            const QNetworkDatagram query = boxes.receiveDatagram();
            if (query.data() != "AT+TSQ\r\n")
                continue;
            const QHostAddress to = query.senderAddress();
            const auto port = static_cast<quint16>(query.senderPort());
            boxes.writeDatagram(reply("02A0C6000001"), to, port);
            QTimer::singleShot(laterMs, &boxes, [&boxes, to, port, second = reply("06A0C6000001")] {
                boxes.writeDatagram(second, to, port);
            });
        }
    });
    const Run r = run(arguments);
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    QVERIFY2(r.err.contains(u"不止一台设备使用地址10.77.1.2"_s), qPrintable(describe(r)));
}

void TestNcctl::applyCsv()
{
    startSim({u"--settings"_s, QFINDTESTDATA("apply-settings.ini")});
    QTemporaryFile file;
    QVERIFY(file.open());
    // A discover output edited: the address and version columns are passed over.
    file.write("address,mac,remotePort,version\r\n"
               "10.77.1.1,02a0c6000000,7001,2.3\r\n"
               "10.77.1.2,02A0C6000001,7002,\r\n"
               "10.77.1.3,02A0C6000002,7003,2.3\r\n"
               ",0000DEADBEEF,7004,\r\n"
               ",02A0C6000001,7005,\r\n");
    file.close();
    const Run r = run({u"apply"_s, file.fileName(), u"--timeout"_s, u"800"_s});
    QVERIFY2(r.status == 1, qPrintable(describe(r)));
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[0].contains(u"已保存"_s), qPrintable(r.out));
    QVERIFY2(lines[1].contains(u"未确认的字段：id"_s), qPrintable(r.out));  // the device set up to miss +TSID
    QVERIFY2(lines[2].contains(u"已保存"_s), qPrintable(r.out));
    QVERIFY2(lines[3].contains(u"0000DEADBEEF"_s) && lines[3].contains(u"找不到"_s), qPrintable(r.out));
    QVERIFY2(lines[4].contains(u"拒绝"_s), qPrintable(r.out));  // the same device twice
    QVERIFY(m_sim->waitForLine(QRegularExpression(u"^save 10\\.77\\.1\\.1$"_s)));
    QVERIFY(m_sim->waitForLine(QRegularExpression(u"^save 10\\.77\\.1\\.3$"_s)));
    QVERIFY(simSilent(u"^save 10\\.77\\.1\\.2$"_s));
    QVERIFY(simSilent(u"TSRPORT=7005"_s));
}

void TestNcctl::foreignBoxBehindTheRouter_data()
{
    QTest::addColumn<QStringList>("arguments");  // FILE: a file of rows
    QTest::addColumn<bool>("saves");
    QTest::addColumn<bool>("noRouter");  // the card has no default route
    const QString foreign = qEnvironmentVariable("NC_FOREIGN_DEVICE");
    QTest::newRow("discover") << QStringList{u"discover"_s, u"--json"_s} << false << false;
    QTest::newRow("show") << QStringList{u"show"_s, foreign, u"--json"_s} << false << false;
    QTest::newRow("set") << QStringList{u"set"_s, foreign, u"remotePort=7100"_s} << true << false;
    QTest::newRow("apply") << QStringList{u"apply"_s, u"FILE"_s, u"--json"_s} << true << false;
    // No route leads to the box: the query's copy by the routes is refused
    // (network unreachable), the copy onto the card's link goes out.
    QTest::newRow("show, no route") << QStringList{u"show"_s, foreign, u"--json"_s} << false << true;
    QTest::newRow("set, no route") << QStringList{u"set"_s, foreign, u"remotePort=7100"_s} << true << true;
}

void TestNcctl::foreignBoxBehindTheRouter()
{
    // The usual office LAN: the one card's default route goes through a
    // router, which passes nothing to 192.168.1.24; the box left at that
    // factory address is on the card's own link, and every command reaches it.
    QFETCH(QStringList, arguments);
    QFETCH(bool, saves);
    QFETCH(bool, noRouter);
    const QString foreign = qEnvironmentVariable("NC_FOREIGN_DEVICE");
    const QString lan = qEnvironmentVariable("NC_NETNS_LAN");
    const QString gateway = qEnvironmentVariable("NC_NETNS_GATEWAY");
    if (foreign.isEmpty() || lan.isEmpty() || gateway.isEmpty())
        QSKIP("needs the LAN with a router of scripts/netns-run");
    const auto routeBack = qScopeGuard([&] {
        if (noRouter)
            QProcess::execute(u"ip"_s, {u"route"_s, u"replace"_s, u"default"_s, u"via"_s, gateway, u"dev"_s, u"nc0"_s});
    });
    if (noRouter) {
        QCOMPARE(QProcess::execute(u"ip"_s, {u"route"_s, u"del"_s, u"default"_s}), 0);
        QUdpSocket routed;
        QCOMPARE(routed.writeDatagram("", QHostAddress(foreign), 9), qint64(-1));
        QCOMPARE(routed.error(), QAbstractSocket::NetworkError);
    }
    m_sim = std::make_unique<NcSimProcess>();
    m_sim->setNetworkNamespace(lan);
    QVERIFY2(m_sim->start({u"--addresses"_s, foreign, u"--port"_s, u"5678"_s, u"--no-sms"_s, u"--max-runtime"_s, u"60"_s}),
             qPrintable(m_sim->errorOutput()));
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(R"([{"mac":"02A0C6000000","remotePort":"7100"}])");
    file.close();
    arguments.replaceInStrings(QRegularExpression(u"^FILE$"_s), file.fileName());

    const Run r = run(arguments);
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    if (arguments.front() != u"set")
        QVERIFY2(r.out.contains(u"\"02A0C6000000\""_s) || r.out.contains(u"\"saved\""_s), qPrintable(r.out));
    const QString box = QRegularExpression::escape(foreign);
    QVERIFY(simLogged(u"^query .* from 10\\.77\\.0\\.1:\\d+$"_s));
    if (saves) {
        QVERIFY(simLogged(u"^set %1 .*\\+TSRPORT=7100;"_s.arg(box)));
        QVERIFY(simLogged(u"^save %1$"_s.arg(box)));
    }
}

void TestNcctl::applyJson()
{
    startSim();
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(R"([{"mac":"02A0C6000000","mode":1,"localPort":4001},
                   {"mac":"02A0C6000002","sca":"+86;"},
                   {"mac":"02A0C6000001","remoteIp":"10.77.0.1","sca":null}])");
    file.close();
    const Run r = run({u"apply"_s, file.fileName(), u"--json"_s});
    QVERIFY2(r.status == 2, qPrintable(describe(r)));  // a refused row, nothing else failed
    const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8()).array();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0][u"result"_s].toString(), u"saved"_s);
    QCOMPARE(rows[0][u"address"_s].toString(), m_devices[0]);
    QCOMPARE(rows[1][u"result"_s].toString(), u"refused"_s);
    QVERIFY(rows[1][u"reason"_s].toString().contains(u"短信中心"_s));
    QCOMPARE(rows[2][u"result"_s].toString(), u"saved"_s);
    QVERIFY(simLogged(u"^set 10\\.77\\.1\\.1 .*\\+TSLPORT=4001;.*\\+TSPT=1;"_s));
    QVERIFY(simSilent(u"^set 10\\.77\\.1\\.3 "_s));
}

// Two boxes on one address, the second as ncsim's twin with "06" in front:
// rows of either fail, naming both and the address, and nothing goes to that
// address; the other rows are saved.
void TestNcctl::applySharedAddress()
{
    startSim({u"--twin"_s, m_devices[1]});
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("mac,remotePort\r\n"
               "02A0C6000000,7001\r\n"
               "02A0C6000001,7002\r\n"
               "06A0C6000001,7003\r\n");
    file.close();
    const Run r = run({u"apply"_s, file.fileName(), u"--json"_s});
    QVERIFY2(r.status == 1, qPrintable(describe(r)));
    const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8()).array();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0][u"result"_s].toString(), u"saved"_s);
    for (int i = 1; i < 3; ++i) {
        QCOMPARE(rows[i][u"result"_s].toString(), u"failed"_s);
        QCOMPARE(rows[i][u"address"_s].toString(), m_devices[1]);
        const QString reason = rows[i][u"reason"_s].toString();
        QVERIFY2(reason.contains(u"02A0C6000001"_s) && reason.contains(u"06A0C6000001"_s) && reason.contains(m_devices[1]),
                 qPrintable(reason));
    }
    QVERIFY(simLogged(u"^save 10\\.77\\.1\\.1$"_s));
    QVERIFY2(simSilent(u"^set 10\\.77\\.1\\.2 "_s), "a set command went to the shared address");
}

void TestNcctl::smsSend_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    const QStringList udp{u"--udp"_s};
    const QStringList fail2{u"--report"_s, u"fail:2"_s};
    QTest::newRow("tcp, sent") << QStringList{} << QStringList{} << 0 << u"短信发送成功！"_s;
    QTest::newRow("udp, sent") << QStringList{} << udp << 0 << u"短信发送成功！"_s;
    QTest::newRow("tcp, too long") << QStringList{u"--report"_s, u"fail:0"_s} << QStringList{} << 1 << u"短信内容太长！"_s;
    QTest::newRow("udp, module failed") << QStringList{u"--report"_s, u"fail:1"_s} << udp << 1 << u"模块报告短信发送失败！"_s;
    QTest::newRow("v2, timeout") << fail2 << QStringList{} << 1 << u"短信发送无响应，已超时！"_s;
    QTest::newRow("v1, timeout") << fail2 << QStringList{u"--edition"_s, u"v1"_s} << 1 << u"短信发送失败！"_s;
}

void TestNcctl::smsSend()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, line);
    startSim(simOptions);
    const Run r = run(QStringList{u"sms"_s, u"send"_s, m_devices[0], u"13900000000"_s, u"你好"_s} + options);
    QVERIFY2(r.status == status, qPrintable(describe(r)));
    QCOMPARE(r.out, line + u'\n');
    const QString via = options.contains(u"--udp"_s) ? u"udp"_s : u"tcp"_s;
    QVERIFY(simLogged(u"^sms-rx %1 %2 number=13900000000 text=你好$"_s.arg(QRegularExpression::escape(m_devices[0]), via)));
}

void TestNcctl::smsSendNoReport()
{
    startSim({u"--report"_s, u"none"_s});
    const Run r = run({u"sms"_s, u"send"_s, m_devices[0], u"10086"_s, u"x"_s, u"--wait"_s, u"1"_s});
    QVERIFY2(r.status == 1, qPrintable(describe(r)));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
}

void TestNcctl::smsSendPortTaken()
{
    startSim();
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0));
    const Run r = run({u"sms"_s, u"send"_s, m_devices[0], u"10086"_s, u"x"_s, u"--udp"_s, u"--local-port"_s,
                       QString::number(holder.localPort())});
    QVERIFY2(r.status == 3, qPrintable(describe(r)));
}

// Over UDP the frame is one datagram: a text that no datagram holds is
// refused before anything is sent, with the limit named.
void TestNcctl::smsSendTooLongForUdp()
{
    startSim();
    const Run r = run({u"sms"_s, u"send"_s, m_devices[0], u"10086"_s, QString(40000, u'x'), u"--udp"_s,
                       u"--local-port"_s, u"0"_s});
    QVERIFY2(r.status == 2, qPrintable(describe(r)));
    QVERIFY2(r.err.contains(u"65507"_s), qPrintable(r.err));
    QVERIFY(simSilent(u"^sms-rx "_s));
}

void TestNcctl::smsSendUnreachable_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("tcp") << QStringList{};
    QTest::newRow("udp") << QStringList{u"--udp"_s, u"--local-port"_s, u"0"_s};
}

// In a namespace of its own with no route anywhere, the device cannot be
// reached over either protocol, and both say so with one status.
void TestNcctl::smsSendUnreachable()
{
    QFETCH(QStringList, options);
    const QStringList bare{u"unshare"_s, u"--net"_s};
    const Run probe = run({u"--version"_s}, {}, bare);
    if (probe.status != 0)
        QSKIP("unshare --net cannot make a namespace here");
    const Run r = run(QStringList{u"sms"_s, u"send"_s, m_devices[0], u"10086"_s, u"x"_s, u"--wait"_s, u"2"_s} + options,
                      {}, bare);
    QVERIFY2(r.status == 1, qPrintable(describe(r)));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
}

void TestNcctl::smsListenJson()
{
    startSim();
    QProcess listener;
    listener.start(ncctl(), {u"sms"_s, u"listen"_s, m_devices[0], u"--json"_s, u"--count"_s, u"4"_s});
    QVERIFY(listener.waitForStarted());
    QVERIFY(m_sim->waitForLine(QRegularExpression(u"^sms-connect "_s)));
    // Each receive event is one frame, as in the demo client: the next frame
    // goes out once the last one has been printed.
    QStringList lines;
    for (const QString& command : {u"incoming 13900000000 24/05/01,12:00 a\\s\"b\""_s, u"report ok"_s,
                                   u"report fail:3"_s, u"raw 39 00"_s}) {
        m_sim->send(command);
        QTRY_VERIFY(listener.canReadLine());
        lines << QString::fromUtf8(listener.readLine()).trimmed();
    }
    QTRY_COMPARE_WITH_TIMEOUT(listener.state(), QProcess::NotRunning, 10000);
    QCOMPARE(listener.exitCode(), 0);
    QCOMPARE(lines.size(), 4);
    QList<QJsonObject> frames;
    for (const QString& line : lines)
        frames << QJsonDocument::fromJson(line.toUtf8()).object();
    QCOMPARE(frames[0], (QJsonObject{{u"kind"_s, u"message"_s}, {u"number"_s, u"13900000000"_s},
                                     {u"time"_s, u"24/05/01,12:00"_s}, {u"text"_s, u"a \"b\""_s}}));
    QCOMPARE(frames[1], (QJsonObject{{u"kind"_s, u"sent"_s}}));
    QCOMPARE(frames[2], (QJsonObject{{u"kind"_s, u"failed"_s}, {u"code"_s, u"3"_s},
                                     {u"reason"_s, u"上一条短信正在发送中，请稍后再发！"_s}}));
    QCOMPARE(frames[3], (QJsonObject{{u"kind"_s, u"unknown"_s}}));
}

void TestNcctl::smsListenEndsOnSignal()
{
    startSim();
    QProcess listener;
    listener.start(ncctl(), {u"sms"_s, u"listen"_s, m_devices[0]});
    QVERIFY(listener.waitForStarted());
    QVERIFY(m_sim->waitForLine(QRegularExpression(u"^sms-connect "_s)));
    m_sim->send(u"incoming 10086 t ok"_s);
    QTRY_VERIFY(listener.bytesAvailable() > 0 || listener.canReadLine());
    listener.terminate();  // SIGTERM
    QVERIFY(listener.waitForFinished(5000));
    QCOMPARE(listener.exitStatus(), QProcess::NormalExit);
    QCOMPARE(listener.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(listener.readAllStandardOutput()), u"[时间t][号码10086]ok\n"_s);
}

QTEST_GUILESS_MAIN(TestNcctl)
#include "tst_ncctl.moc"
