#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;

// Copies the write-ahead log of an SQLite queue back into the database file
// on a thread and a connection of its own, so that the writer never waits for
// it. A checkpoint syncs the log and then the file (milliseconds on a real
// disk); run by the writer inside a COMMIT, as SQLite does by itself, it held
// up every request behind that commit. The writer's connection has its
// automatic checkpoints turned off and calls committed() after each commit.
//
// SQLite starts the log afresh only when every frame of it is in the file as
// a write begins, which a checkpoint beside a busy writer never quite
// reaches: frames committed during its pass stay behind. Once the log is
// long, restartWanted() asks the writer to copy that rest itself between two
// transactions, so that the next one starts the log from the beginning.
//
// Durability is that of the writer's commits: a checkpoint only moves what is
// committed already, and syncs as the writer's connection would.
namespace gw::sql {

class Checkpointer {
public:
    // `path`: the database file, which must exist (the checkpointer never
    // creates one); `synchronousFull` as the writer's connection.
    Checkpointer(QString path, bool synchronousFull);
    ~Checkpointer();  // waits for a pass under way, then closes its connection
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // The writer committed: every so many commits a pass begins.
    void committed();
    // The log has grown past kRestartFrames: the writer should checkpoint it
    // itself between transactions, then call restarted().
    bool restartWanted() const { return m_restartWanted.load(std::memory_order_relaxed); }
    void restarted();

    // Commits between two passes, and a pass after a quiet second anyway so
    // that the last commits of a burst reach the file too.
    static constexpr int kCommitsPerPass = 64;
    static constexpr std::chrono::milliseconds kIdlePass{1'000};
    // A log of this many frames (of a page each, 4 KiB) is restarted by the
    // writer: about 32 MiB, under the journal size limit.
    static constexpr qint64 kRestartFrames = 8'192;

private:
    void loop();
    bool pass();
    bool openConnection();
    void closeConnection();

    const QString m_path;
    const bool m_synchronousFull;
    QString m_connection;  // the checkpointer thread's; empty while closed
    std::unique_ptr<QThread> m_thread;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_passWanted = false;
    int m_commits = 0;                  // since the last pass was asked for (writer's thread)
    std::atomic<bool> m_dirty{false};   // a commit since the last pass began
    std::atomic<int> m_uncheckedCommits{0};  // since the last pass that succeeded
    std::atomic<bool> m_restartWanted{false};
};

}  // namespace gw::sql
