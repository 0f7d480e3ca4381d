#pragma once

#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <optional>

// Runs ncsim (the binary named by the environment variable NCSIM) as a child
// process for a test: start, wait for its ready line, send stdin commands,
// wait for log lines. The process is killed when the object goes.
class NcSimProcess : public QObject {
    Q_OBJECT
public:
    explicit NcSimProcess(QObject* parent = nullptr);
    ~NcSimProcess() override;

    static QString program();

    // Later starts run the simulator inside this network namespace
    // ("ip netns exec"), where its device addresses live; empty: here.
    void setNetworkNamespace(const QString& name) { m_namespace = name; }

    // Starts with the given arguments (plus --quit-on-eof) and waits for the
    // ready line. False when it did not come within the timeout.
    bool start(const QStringList& arguments, int timeoutMs = 10000);
    bool isRunning() const;
    // The simulator's own process (ip execs it in a namespace), 0 when none.
    qint64 processId() const { return m_process.processId(); }
    quint16 udpPort() const { return m_udpPort; }
    quint16 smsPort() const { return m_smsPort; }
    int deviceCount() const { return m_deviceCount; }

    // One stdin command; the line break is added.
    void send(const QString& command);

    // The first log line after the last line that a wait returned (or after
    // skipLog()) that matches, waiting up to timeoutMs for it.
    std::optional<QString> waitForLine(const QRegularExpression& pattern, int timeoutMs = 5000);
    // Waits until count lines in the whole log match; all matching lines.
    QStringList waitForLines(const QRegularExpression& pattern, int count, int timeoutMs = 5000);
    // Later waits look only at lines logged from now on.
    void skipLog();

    QStringList lines() const { return m_lines; }
    QString errorOutput() const { return QString::fromUtf8(m_stderr); }

    // "quit", then a kill if it does not end. The exit code, or nothing if killed.
    std::optional<int> stop(int timeoutMs = 3000);

signals:
    void lineLogged(const QString& line);

private:
    void Process_ReadyReadStandardOutput();
    void Process_ReadyReadStandardError();
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    QProcess m_process;
    QByteArray m_partial;
    QByteArray m_stderr;
    QStringList m_lines;
    qsizetype m_cursor = 0;
    quint16 m_udpPort = 0;
    quint16 m_smsPort = 0;
    int m_deviceCount = 0;
    QString m_namespace;
};
