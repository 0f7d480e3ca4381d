#include <store/Migrations.h>

#include <QDateTime>

#include <array>

namespace gw::sql {

namespace {

// Written for SQLite and PostgreSQL alike: times are integer milliseconds
// since the epoch (UTC), ids 64-bit integers. %ID% is the primary key column,
// the one difference between the two (the table in Database.cpp): on SQLite
// the table's own row number, numbered by the store; on PostgreSQL an
// identity column, numbered by the server.
//
// messages.lane places a queued message: 0 due, 1 waiting for a due_at in the
// future (a retry, a busy box); NULL when it is not queued. Claims look only
// at lane 0, so a waiting message never stands in front of one that is due,
// and the lane's indexes hold the queue alone, not the sent messages.
constexpr std::array kMigration1{
    u"CREATE TABLE messages ("
    " id %ID%,"
    " to_number TEXT NOT NULL,"
    " text TEXT NOT NULL,"
    " box TEXT NOT NULL,"             // '' when the caller named none
    " assigned_box TEXT NOT NULL,"    // '' while no box holds it
    " state TEXT NOT NULL,"
    " lane INTEGER,"
    " reason TEXT NOT NULL,"
    " attempts INTEGER NOT NULL,"
    " on_unknown TEXT NOT NULL,"
    " created_at BIGINT NOT NULL,"
    " updated_at BIGINT NOT NULL,"
    " expires_at BIGINT,"
    " due_at BIGINT NOT NULL,"
    " idempotency_key TEXT,"
    " request_hash TEXT)",
    u"CREATE UNIQUE INDEX messages_idempotency ON messages (idempotency_key)"
    " WHERE idempotency_key IS NOT NULL",
    u"CREATE INDEX messages_state ON messages (state, id)",
    // A box's claim: the oldest due message it holds or that nobody holds...
    u"CREATE INDEX messages_ready_assigned ON messages (assigned_box, id)"
    " WHERE lane = 0",
    // ...else the oldest due one of another box that is not pinned there.
    u"CREATE INDEX messages_ready_unpinned ON messages (id)"
    " WHERE lane = 0 AND box = ''",
    u"CREATE INDEX messages_waiting_due ON messages (due_at)"
    " WHERE lane = 1",
    u"CREATE INDEX messages_expiry ON messages (expires_at)"
    " WHERE lane IS NOT NULL AND expires_at IS NOT NULL",
    u"CREATE TABLE history ("
    " id %ID%,"
    " message_id BIGINT NOT NULL,"
    " at BIGINT NOT NULL,"
    " state TEXT NOT NULL,"
    " detail TEXT NOT NULL)",
    u"CREATE INDEX history_message ON history (message_id, id)",
    u"CREATE TABLE inbox ("
    " id %ID%,"
    " box TEXT NOT NULL,"
    " from_number TEXT NOT NULL,"
    " box_time TEXT NOT NULL,"
    " text TEXT NOT NULL,"
    " received_at BIGINT NOT NULL)",
    u"CREATE INDEX inbox_dedupe ON inbox (box, from_number, box_time, text, received_at)",
    // Kept in the transaction of each outcome, so that the boxes' totals are
    // read without counting the messages.
    u"CREATE TABLE box_stats ("
    " box TEXT NOT NULL PRIMARY KEY,"
    " sent BIGINT NOT NULL,"
    " failed BIGINT NOT NULL,"
    " unknown BIGINT NOT NULL,"
    " last_report_at BIGINT)",
    // One row that the readiness check rewrites.
    u"CREATE TABLE store_probe (id INTEGER NOT NULL PRIMARY KEY, at BIGINT NOT NULL)",
    u"INSERT INTO store_probe (id, at) VALUES (1, 0)",
};

// Who holds a message that is sending, and until when: a daemon renews the
// lease while its box has the frame out; a lease that runs out is a daemon
// that died, whose sends another daemon settles. Written on PostgreSQL,
// where several daemons share the queue; SQLite's single daemon leaves
// them empty and settles its sends at its restart.
constexpr std::array kMigration2{
    u"ALTER TABLE messages ADD COLUMN claimed_by TEXT NOT NULL DEFAULT ''",
    u"ALTER TABLE messages ADD COLUMN lease_until BIGINT",
    u"CREATE INDEX messages_lease ON messages (lease_until) WHERE lease_until IS NOT NULL",
};

// The boxes of every daemon sharing a queue, a row per daemon and box, so
// that each daemon's API lists them all and takes a message for a box that
// another daemon has. Each daemon writes its own rows; SQLite's single
// daemon leaves the table empty and answers from what it holds itself.
constexpr std::array kMigration3{
    u"CREATE TABLE daemon_boxes ("
    " daemon TEXT NOT NULL,"
    " box TEXT NOT NULL,"
    " address TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " transport TEXT NOT NULL,"
    " edition INTEGER NOT NULL,"
    " state TEXT NOT NULL,"
    " up INTEGER NOT NULL,"
    " parked INTEGER NOT NULL,"
    " in_flight INTEGER NOT NULL,"
    " updated_at BIGINT NOT NULL,"
    " PRIMARY KEY (daemon, box))",
    u"CREATE INDEX daemon_boxes_box ON daemon_boxes (box)",
};

// The webhooks' events, written in the transaction of the change of state
// that raises them, so that an event is never lost nor told of a change
// that rolled back. Nothing in them depends on their version number.
//
// webhooks: one row per receiver ever configured, keyed by a digest of its
// URL (a URL may carry a password or a token in its query, which the
// queue's file is no place for) beside the URL as shown in logs and the API.
//
// webhook_events: one row per event and receiver, its id the event's id in
// every body posted to that receiver. lane places a pending event: 0 due,
// 1 waiting for due_at (a retry), 2 in the hands of a daemon
// (claimed_by, until lease_until); NULL once delivered or failed. `since`
// is when its current run of tries began (the event, or its retry by
// hand), from which the give-up time counts.
constexpr std::array kMigrationWebhooks{
    u"CREATE TABLE webhooks ("
    " id %ID%,"
    " url_key TEXT NOT NULL UNIQUE,"
    " url TEXT NOT NULL)",
    u"CREATE TABLE webhook_events ("
    " id %ID%,"
    " webhook_id BIGINT NOT NULL,"
    " type TEXT NOT NULL,"
    " subject_id BIGINT NOT NULL,"     // messages.id, or inbox.id for an incoming one
    " at BIGINT NOT NULL,"
    " state TEXT NOT NULL,"            // pending | delivered | failed
    " lane INTEGER,"
    " attempts INTEGER NOT NULL,"
    " due_at BIGINT NOT NULL,"
    " since BIGINT NOT NULL,"
    " claimed_by TEXT NOT NULL,"
    " lease_until BIGINT,"
    " last_error TEXT NOT NULL,"
    " updated_at BIGINT NOT NULL)",
    u"CREATE INDEX webhook_events_due ON webhook_events (webhook_id, id) WHERE lane = 0",
    u"CREATE INDEX webhook_events_waiting ON webhook_events (webhook_id, due_at) WHERE lane = 1",
    u"CREATE INDEX webhook_events_held ON webhook_events (lease_until) WHERE lane = 2",
    u"CREATE INDEX webhook_events_failed ON webhook_events (id) WHERE state = 'failed'",
};

// The pruning's: the settled rows by their last change (a message or an
// event leaves its lane when it settles), the inbox by its arrival.
constexpr std::array kMigrationRetention{
    u"CREATE INDEX messages_settled ON messages (updated_at) WHERE lane IS NULL AND state <> 'sending'",
    u"CREATE INDEX inbox_received ON inbox (received_at)",
    u"CREATE INDEX webhook_events_settled ON webhook_events (updated_at) WHERE lane IS NULL",
};

struct Migration {
    int version;
    const char16_t* const* statements;
    std::size_t count;
};

constexpr std::array kMigrations{
    Migration{1, kMigration1.data(), kMigration1.size()},
    Migration{2, kMigration2.data(), kMigration2.size()},
    Migration{3, kMigration3.data(), kMigration3.size()},
    Migration{4, kMigrationWebhooks.data(), kMigrationWebhooks.size()},
    Migration{5, kMigrationRetention.data(), kMigrationRetention.size()},
};

// Two daemons starting together on one server migrate one after the other.
bool lockForMigration(Database& db)
{
    const QStringView lock = dialectText(db.dialect()).migrationLock;
    return lock.isEmpty() || db.execOnce(lock.toString());
}

// The version the file is at: 0 for a new, empty database.
std::optional<int> currentVersion(Database& db, QString* why)
{
    if (!db.execOnce(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version ("
                                    " version INTEGER NOT NULL PRIMARY KEY,"
                                    " applied_at BIGINT NOT NULL)"))) {
        *why = db.lastError().text();
        return std::nullopt;
    }
    QSqlQuery& q = db.query(u"SELECT MAX(version) FROM schema_version");
    if (!db.exec(q) || !q.next()) {
        *why = db.lastError().text();
        return std::nullopt;
    }
    const int version = q.value(0).isNull() ? 0 : q.value(0).toInt();
    q.finish();
    return version;
}

}  // namespace

int latestSchemaVersion() { return kMigrations.back().version; }

std::optional<QString> migrate(Database& db)
{
    QString why;
    if (!db.begin() || !lockForMigration(db)) {
        const QString error = db.lastError().text();
        db.rollback();
        return QStringLiteral("cannot lock the database: %1").arg(error);
    }
    const std::optional<int> version = currentVersion(db, &why);
    if (!version) {
        db.rollback();
        return QStringLiteral("cannot read the schema version: %1").arg(why);
    }
    if (*version > latestSchemaVersion()) {
        db.rollback();
        return QStringLiteral("the database is at schema version %1, newer than this ncsmsd knows (%2)")
            .arg(*version)
            .arg(latestSchemaVersion());
    }
    if (!db.commit())
        return QStringLiteral("cannot create the schema version table: %1").arg(db.lastError().text());

    for (const Migration& m : kMigrations) {
        if (m.version <= *version)
            continue;
        if (!db.begin() || !lockForMigration(db)) {
            const QString error = db.lastError().text();
            db.rollback();
            return QStringLiteral("cannot lock the database: %1").arg(error);
        }
        // Checked again under the lock: another process may have migrated meanwhile.
        const std::optional<int> now = currentVersion(db, &why);
        if (now && *now >= m.version) {
            db.rollback();
            continue;
        }
        bool ok = now.has_value();
        for (std::size_t i = 0; ok && i < m.count; ++i)
            ok = db.execOnce(forDialect(QStringView(m.statements[i]), db.dialect()));
        ok = ok && db.exec(u"INSERT INTO schema_version (version, applied_at) VALUES (?, ?)",
                           {m.version, QDateTime::currentMSecsSinceEpoch()});
        if (!ok || !db.commit()) {
            const QString error = db.lastError().text();
            db.rollback();
            return QStringLiteral("migration %1 failed: %2").arg(m.version).arg(error);
        }
    }
    return std::nullopt;
}

}  // namespace gw::sql
