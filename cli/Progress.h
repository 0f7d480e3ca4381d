#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

namespace ncctl {

// A line on standard error that shows a wait going on, for a person at a
// terminal: only when standard error is one and the wait can last more than
// a second. It is wiped when the wait ends, so the results stand alone.
class Progress {
public:
    Progress(const QString& label, int expectedMs);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    static bool enabled();  // standard error is a terminal (NCCTL_PROGRESS=1 forces it, 0 stops it)

private:
    void draw();
    QString m_label;
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_shown = false;
};

}  // namespace ncctl
