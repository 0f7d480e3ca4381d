#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

// Debian's chromium, headless, driven through its DevTools protocol over a
// pair of pipes (--remote-debugging-pipe: it reads commands on its fd 3 and
// answers on fd 4, each message JSON ended by a NUL), so that no debugging
// port is opened and no library is needed.
//
// Everything that phones home is switched off; the test still runs it only
// inside a network namespace of its own.
namespace gwtest {

class HeadlessChromium {
public:
    HeadlessChromium() = default;
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;
    ~HeadlessChromium() { stop(); }

    // NC_CHROMIUM, else chromium on the PATH; empty when there is none.
    static QString program()
    {
        const QString named = qEnvironmentVariable("NC_CHROMIUM");
        if (!named.isEmpty())
            return named;
        return QStandardPaths::findExecutable(QStringLiteral("chromium"));
    }

    // Starts the browser with `language` as the user's first language
    // (navigator.languages) and attaches to a blank page of the given size.
    // The reason when it cannot.
    std::optional<QString> start(const QString& language, int width, int height)
    {
        const QString chromium = program();
        if (chromium.isEmpty())
            return QStringLiteral("no chromium on the PATH (Debian's package chromium)");
        if (!m_profile.isValid())
            return QStringLiteral("no scratch folder for the browser's profile");
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return QStringLiteral("no pipes for the browser");
        // Above 4, so that placing them at 3 and 4 in the child cannot
        // overwrite one with the other.
        const int childIn = highFd(toChild[0]);
        const int childOut = highFd(fromChild[1]);
        m_toBrowser = toChild[1];
        m_fromBrowser = fromChild[0];
        ::fcntl(m_fromBrowser, F_SETFL, ::fcntl(m_fromBrowser, F_GETFL) | O_NONBLOCK);

        QStringList args{
            QStringLiteral("--headless"),
            QStringLiteral("--remote-debugging-pipe"),
            QStringLiteral("--user-data-dir=") + m_profile.path(),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--disable-default-apps"),
            QStringLiteral("--disable-extensions"),
            QStringLiteral("--disable-domain-reliability"),
            QStringLiteral("--disable-client-side-phishing-detection"),
            QStringLiteral("--disable-breakpad"),
            QStringLiteral("--no-pings"),
            QStringLiteral("--metrics-recording-only"),
            QStringLiteral("--safebrowsing-disable-auto-update"),
            QStringLiteral("--password-store=basic"),
            QStringLiteral("--use-mock-keychain"),
            QStringLiteral("--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,"
                           "CertificateTransparencyComponentUpdater,DialMediaRouteProvider,NetworkTimeServiceQuerying,"
                           "InterestFeedContentSuggestions,PrivacySandboxSettings4"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--hide-scrollbars"),
            QStringLiteral("--lang=") + language,
            QStringLiteral("--accept-lang=") + language,
            QStringLiteral("--window-size=%1,%2").arg(width).arg(height),
            QStringLiteral("about:blank"),
        };
        // Chromium's sandbox refuses to run as root.
        if (::geteuid() == 0)
            args.prepend(QStringLiteral("--no-sandbox"));
        m_process.setProgram(chromium);
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_profile.filePath(QStringLiteral("chromium.log")));
        m_process.setChildProcessModifier([childIn, childOut] {
            ::dup2(childIn, 3);
            ::dup2(childOut, 4);
        });
        m_process.start();
        const bool started = m_process.waitForStarted(10000);
        ::close(childIn);
        ::close(childOut);
        if (!started)
            return QStringLiteral("chromium did not start: ") + m_process.errorString();

        const QJsonObject target =
            call(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), QStringLiteral("about:blank")}}, false);
        const QString targetId = target.value(QStringLiteral("targetId")).toString();
        if (targetId.isEmpty())
            return QStringLiteral("chromium gave no page: ") + lastError() + u' ' + log().right(2000);
        const QJsonObject attached = call(QStringLiteral("Target.attachToTarget"),
                                          {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}},
                                          false);
        m_session = attached.value(QStringLiteral("sessionId")).toString();
        if (m_session.isEmpty())
            return QStringLiteral("chromium did not attach to its page: ") + lastError();
        call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
             {{QStringLiteral("width"), width}, {QStringLiteral("height"), height},
              {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), false}});
        return std::nullopt;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            if (m_toBrowser >= 0)
                call(QStringLiteral("Browser.close"), {}, false, 3000);
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
        for (int* fd : {&m_toBrowser, &m_fromBrowser}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    bool navigate(const QString& url)
    {
        call(QStringLiteral("Page.enable"), {});
        const QJsonObject r = call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
        return r.contains(QStringLiteral("frameId")) && !r.contains(QStringLiteral("errorText"));
    }

    // The value of a JavaScript expression in the page (promises awaited);
    // undefined when it threw.
    QJsonValue evaluate(const QString& expression)
    {
        const QJsonObject r = call(QStringLiteral("Runtime.evaluate"),
                                   {{QStringLiteral("expression"), expression},
                                    {QStringLiteral("returnByValue"), true},
                                    {QStringLiteral("awaitPromise"), true}});
        if (r.contains(QStringLiteral("exceptionDetails"))) {
            m_error = QString::fromUtf8(QJsonDocument(r.value(QStringLiteral("exceptionDetails")).toObject())
                                            .toJson(QJsonDocument::Compact));
            return QJsonValue(QJsonValue::Undefined);
        }
        return r.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }

    // Waits, polling the page, until the expression is true.
    bool waitUntil(const QString& expression, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (evaluate(expression).toBool())
                return true;
            // The test's own children (the simulator) are read meanwhile.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        }
        return false;
    }

    // Text typed into the element that has the focus, as a keyboard's input
    // method would (the page sees input events, not a script's assignment).
    void type(const QString& text)
    {
        call(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), text}});
    }

    // A PNG of the whole page, taller than the window when the page is.
    QByteArray screenshot()
    {
        const QJsonObject r = call(QStringLiteral("Page.captureScreenshot"),
                                   {{QStringLiteral("format"), QStringLiteral("png")},
                                    {QStringLiteral("captureBeyondViewport"), true}},
                                   true, 30000);
        return QByteArray::fromBase64(r.value(QStringLiteral("data")).toString().toLatin1());
    }

    QString lastError() const { return m_error; }
    QString log() const
    {
        QFile file(m_profile.filePath(QStringLiteral("chromium.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    static int highFd(int fd)
    {
        const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ::close(fd);
        return high;
    }

    // One command and its answer's result; events that arrive meanwhile are
    // dropped (the test polls the page instead). An empty object when no
    // answer came or the answer was an error (lastError() says which).
    QJsonObject call(const QString& method, const QJsonObject& params, bool onPage = true, int timeoutMs = 15000)
    {
        const int id = m_nextId++;
        QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
        if (onPage)
            message.insert(QStringLiteral("sessionId"), m_session);
        QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
        bytes.append('\0');
        if (!writeAll(bytes)) {
            m_error = QStringLiteral("the pipe to chromium is closed");
            return {};
        }
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            qsizetype end;
            while ((end = m_buffer.indexOf('\0')) >= 0) {
                const QJsonObject answer = QJsonDocument::fromJson(m_buffer.first(end)).object();
                m_buffer.remove(0, end + 1);
                if (answer.value(QStringLiteral("id")).toInt(-1) != id)
                    continue;
                if (answer.contains(QStringLiteral("error"))) {
                    m_error = method + QStringLiteral(": ")
                        + answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
                    return {};
                }
                return answer.value(QStringLiteral("result")).toObject();
            }
            if (deadline.hasExpired() || !readSome(int(deadline.remainingTime()))) {
                m_error = method + QStringLiteral(": no answer from chromium");
                return {};
            }
        }
    }

    bool writeAll(QByteArrayView bytes)
    {
        signal(SIGPIPE, SIG_IGN);
        while (!bytes.isEmpty()) {
            const ssize_t n = ::write(m_toBrowser, bytes.data(), size_t(bytes.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes = bytes.sliced(n);
        }
        return true;
    }

    bool readSome(int timeoutMs)
    {
        pollfd p{m_fromBrowser, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready <= 0)
            return ready == 0 || errno == EINTR;
        char chunk[65536];
        const ssize_t n = ::read(m_fromBrowser, chunk, sizeof chunk);
        if (n > 0) {
            m_buffer.append(chunk, n);
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }

    QTemporaryDir m_profile;
    QProcess m_process;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    QByteArray m_buffer;
    int m_nextId = 1;
    QString m_session;
    QString m_error;
};

}  // namespace gwtest
