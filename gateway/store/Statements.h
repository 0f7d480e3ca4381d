#pragma once

#include <store/Database.h>

#include <QStringView>

#include <array>

// The statements of the queue's hot paths: the claims, the expiry, the due
// retries, a box letting go, the start's counts and the look-ups by key. Each
// must walk an index to its first rows, never the queue: with a million
// queued a scan costs a second per claim. They select by `lane`, never by
// state, and write the lane as a literal: SQLite uses a partial index only
// for a query that repeats the index's condition as written, and a
// condition on state would let it take the state index and walk every queued
// message instead. The tests ask SQLite for the plan of each.
namespace gw::sql::stmt {

// The columns readMessage() reads, in its order.
#define GW_MESSAGE_COLUMNS                                                                         \
    "id, to_number, %TEXT%, box, assigned_box, state, reason, attempts, on_unknown, created_at,"   \
    " updated_at, expires_at, due_at"

inline constexpr QStringView CountDue = u"SELECT assigned_box, COUNT(*) FROM messages"
                                        " WHERE lane = 0 GROUP BY assigned_box";
inline constexpr QStringView CountWaiting = u"SELECT assigned_box, COUNT(*) FROM messages"
                                            " WHERE lane = 1 GROUP BY assigned_box";
inline constexpr QStringView ByKey = u"SELECT id, request_hash FROM messages WHERE idempotency_key = ?";
inline constexpr QStringView ClaimOwn = u"SELECT " GW_MESSAGE_COLUMNS " FROM messages"
                                        " WHERE lane = 0 AND assigned_box = ? ORDER BY id LIMIT 1";
inline constexpr QStringView ClaimNobodys = u"SELECT " GW_MESSAGE_COLUMNS " FROM messages"
                                            " WHERE lane = 0 AND assigned_box = '' ORDER BY id LIMIT 1";
inline constexpr QStringView ClaimOther = u"SELECT " GW_MESSAGE_COLUMNS " FROM messages"
                                          " WHERE lane = 0 AND box = '' AND assigned_box <> ? ORDER BY id LIMIT 1";
inline constexpr QStringView Expiring = u"SELECT id, assigned_box FROM messages"
                                        " WHERE lane IS NOT NULL AND expires_at IS NOT NULL AND expires_at <= ?"
                                        " ORDER BY expires_at LIMIT ?";
inline constexpr QStringView DueNow = u"UPDATE messages SET lane = 0 WHERE lane = 1 AND due_at <= ?";
inline constexpr QStringView NextDue = u"SELECT MIN(due_at) FROM messages WHERE lane = 1";
inline constexpr QStringView ReleaseDue = u"UPDATE messages SET assigned_box = '' WHERE id IN (SELECT id FROM messages"
                                          " WHERE lane = 0 AND assigned_box = ? AND box = '' ORDER BY id LIMIT ?)";
inline constexpr QStringView ReleaseWaiting =
    u"UPDATE messages SET assigned_box = '' WHERE id IN (SELECT id FROM messages"
    " WHERE lane = 1 AND assigned_box = ? AND box = '' ORDER BY due_at LIMIT ?)";
inline constexpr QStringView Sending = u"SELECT id, on_unknown, assigned_box FROM messages"
                                       " WHERE state = 'sending' ORDER BY id";
inline constexpr QStringView PageByState = u"SELECT " GW_MESSAGE_COLUMNS " FROM messages"
                                           " WHERE state = ? AND id > ? ORDER BY id LIMIT ?";
inline constexpr QStringView InboxRepeat = u"SELECT id FROM inbox WHERE box = ? AND from_number = ? AND box_time = ?"
                                           " AND text = ? AND received_at >= ? AND received_at <= ? LIMIT 1";
// The status page's counts (Stats.cpp): a range of ids within one state, and
// the oldest message of a state, each a range or a seek of the state index.
inline constexpr QStringView CountStateRange = u"SELECT COUNT(*) FROM messages WHERE state = ? AND id >= ? AND id < ?";
inline constexpr QStringView OldestInState = u"SELECT MIN(id) FROM messages WHERE state = ?";
// PostgreSQL's mark of a look at a shared queue (see StatsMark): the newest
// message id drawn from the sequence, then the other transactions under way
// (each holds the lock of its own virtual transaction id while it lasts,
// from before it draws an id), and at the next look how many of those still
// are.
inline constexpr QStringView LastDrawnId =
    u"SELECT COALESCE(pg_sequence_last_value(pg_get_serial_sequence('messages', 'id')::regclass), 0)";
inline constexpr QStringView TransactionsUnderWay =
    u"SELECT COALESCE(array_agg(virtualxid)::text, '{}') FROM pg_locks"
    " WHERE locktype = 'virtualxid' AND granted AND pid <> pg_backend_pid()";
inline constexpr QStringView TransactionsStillUnderWay =
    u"SELECT COUNT(*) FROM pg_locks WHERE locktype = 'virtualxid' AND granted AND virtualxid = ANY(?::text[])";
// The metrics' age of the oldest queued message: that one message by its key.
inline constexpr QStringView CreatedAt = u"SELECT created_at FROM messages WHERE id = ?";

// The pruning (Retention.cpp): the oldest settled rows first, by the partial
// indexes on their last change; never a table's newest row, since SQLite
// numbers the next row from the largest id there and an id handed out must
// not come back. SQLite deletes a message's history, then the messages, by
// the same selection inside one transaction that holds the write lock;
// PostgreSQL locks what it picks and passes over the rows another daemon's
// pruning holds, so that daemons sharing the queue never wait for each
// other, and deletes both in one statement.
#define GW_OLD_MESSAGES                                                                            \
    "SELECT id FROM messages WHERE lane IS NULL AND state <> 'sending' AND updated_at < ?"          \
    " AND id < (SELECT MAX(id) FROM messages) ORDER BY updated_at, id LIMIT ?"
#define GW_OLD_INBOX                                                                               \
    "SELECT id FROM inbox WHERE received_at < ? AND id < (SELECT MAX(id) FROM inbox)"              \
    " ORDER BY received_at, id LIMIT ?"
#define GW_OLD_EVENTS                                                                              \
    "SELECT id FROM webhook_events WHERE lane IS NULL AND updated_at < ?"                           \
    " AND id < (SELECT MAX(id) FROM webhook_events) ORDER BY updated_at, id LIMIT ?"
inline constexpr QStringView OldMessages = u"" GW_OLD_MESSAGES;
inline constexpr QStringView OldInbox = u"" GW_OLD_INBOX;
inline constexpr QStringView OldEvents = u"" GW_OLD_EVENTS;
inline constexpr QStringView PruneHistory = u"DELETE FROM history WHERE message_id IN (" GW_OLD_MESSAGES ")";
inline constexpr QStringView PruneMessages = u"DELETE FROM messages WHERE id IN (" GW_OLD_MESSAGES ")";
inline constexpr QStringView PruneInbox = u"DELETE FROM inbox WHERE id IN (" GW_OLD_INBOX ")";
inline constexpr QStringView PruneEvents = u"DELETE FROM webhook_events WHERE id IN (" GW_OLD_EVENTS ")";
inline constexpr QStringView PruneMessagesLocked =
    u"WITH picked AS (" GW_OLD_MESSAGES " FOR UPDATE SKIP LOCKED),"
    " logs AS (DELETE FROM history WHERE message_id IN (SELECT id FROM picked)),"
    " gone AS (DELETE FROM messages WHERE id IN (SELECT id FROM picked) RETURNING id)"
    " SELECT COUNT(*) FROM gone";
inline constexpr QStringView PruneInboxLocked =
    u"WITH picked AS (" GW_OLD_INBOX " FOR UPDATE SKIP LOCKED),"
    " gone AS (DELETE FROM inbox WHERE id IN (SELECT id FROM picked) RETURNING id) SELECT COUNT(*) FROM gone";
inline constexpr QStringView PruneEventsLocked =
    u"WITH picked AS (" GW_OLD_EVENTS " FOR UPDATE SKIP LOCKED),"
    " gone AS (DELETE FROM webhook_events WHERE id IN (SELECT id FROM picked) RETURNING id)"
    " SELECT COUNT(*) FROM gone";

// PostgreSQL's claims, each one statement: the row is locked as it is found,
// and a row another daemon holds locked is passed over (SKIP LOCKED), so
// that daemons sharing the queue never take the same message and never wait
// for each other. A box's own and nobody's are each locked and the older
// taken; the other stays locked until the commit, which a second daemon
// passes over for a moment. The same statement writes the message's history
// row, unless it has expired (the caller expires it instead): a round trip
// to the server is most of a claim's cost. It gives the message as it now is
// and, last, the box that held it before.
#define GW_CLAIMED_COLUMNS                                                                         \
    " RETURNING messages.id, messages.to_number, %TEXT%, messages.box, messages.assigned_box,"      \
    " messages.state, messages.reason, messages.attempts, messages.on_unknown, messages.created_at,"  \
    " messages.updated_at, messages.expires_at, messages.due_at, picked.assigned_box AS held"
#define GW_TAKE_PICKED                                                                             \
    ", taken AS (UPDATE messages SET state = 'sending', lane = NULL, assigned_box = ?, claimed_by = ?," \
    " lease_until = ?, updated_at = ?"                                                             \
    " FROM picked WHERE messages.id = picked.id" GW_CLAIMED_COLUMNS "),"                           \
    " logged AS (INSERT INTO history (message_id, at, state, detail) SELECT id, ?, 'sending', ?"     \
    " FROM taken WHERE taken.expires_at IS NULL OR taken.expires_at > ?)"                          \
    " SELECT * FROM taken"
inline constexpr QStringView ClaimOwnLocked =
    u"WITH own AS (SELECT id, assigned_box FROM messages WHERE lane = 0 AND assigned_box = ?"
    " ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED),"
    " nobodys AS (SELECT id, assigned_box FROM messages WHERE lane = 0 AND assigned_box = ''"
    " ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED),"
    " picked AS (SELECT id, assigned_box FROM (SELECT id, assigned_box FROM own"
    " UNION ALL SELECT id, assigned_box FROM nobodys) AS found ORDER BY id LIMIT 1)" GW_TAKE_PICKED;
inline constexpr QStringView ClaimOtherLocked =
    u"WITH picked AS (SELECT id, assigned_box FROM messages WHERE lane = 0 AND box = '' AND assigned_box <> ?"
    " ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED)" GW_TAKE_PICKED;
// PostgreSQL's claims for several boxes at once, in two statements however
// many boxes: first each box's oldest own message and the oldest of
// nobody's (one for each box) are found and locked, passing over the rows
// another daemon holds locked, and, in a row of its own (-1), the time of
// the next retry (a claim takes no waiting message, so it holds after the
// claim too); the caller pairs them as the one-box claims would, one after
// the other. Then those taken are made sending with their
// history rows, the message as it now is given back for each. The rows found
// but not taken stay locked until the commit, as with the one-box claim.
inline constexpr QStringView ClaimCandidates =
    u"WITH b AS (SELECT * FROM unnest(?::text[]) WITH ORDINALITY AS b(box, ord)),"
    " own AS (SELECT b.ord, x.id, x.assigned_box, x.expires_at FROM b CROSS JOIN LATERAL"
    " (SELECT id, assigned_box, expires_at FROM messages WHERE lane = 0 AND assigned_box = b.box"
    " ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED) AS x),"
    " nobodys AS (SELECT id, assigned_box, expires_at FROM messages WHERE lane = 0 AND assigned_box = ''"
    " ORDER BY id LIMIT ? FOR UPDATE SKIP LOCKED)"
    " SELECT ord, id, assigned_box, expires_at FROM own"
    " UNION ALL SELECT 0, id, assigned_box, expires_at FROM nobodys"
    " UNION ALL SELECT -1, 0, '', MIN(due_at) FROM messages WHERE lane = 1";
inline constexpr QStringView TakeClaimed =
    u"WITH p AS (SELECT * FROM unnest(?::bigint[], ?::text[]) WITH ORDINALITY AS p(id, box, ord)),"
    " taken AS (UPDATE messages SET state = 'sending', lane = NULL, assigned_box = p.box, claimed_by = ?,"
    " lease_until = ?, updated_at = ? FROM p WHERE messages.id = p.id"
    " RETURNING messages.id, messages.to_number, %TEXT%, messages.box, messages.assigned_box,"
    " messages.state, messages.reason, messages.attempts, messages.on_unknown, messages.created_at,"
    " messages.updated_at, messages.expires_at, messages.due_at, p.ord),"
    " logged AS (INSERT INTO history (message_id, at, state, detail)"
    " SELECT id, ?, 'sending', 'sending to ' || assigned_box FROM taken ORDER BY ord)"
    " SELECT * FROM taken ORDER BY ord";
// PostgreSQL's sweep in one round trip: the retries whose time has come join
// the due messages, and the expired are found and locked for the caller to
// expire. A waiting message that has expired too is left to the expiry
// alone, so that no row is written twice by the one statement. The expiry
// of another daemon's sweep is passed over, not waited for.
inline constexpr QStringView SweepLocked =
    u"WITH due AS (UPDATE messages SET lane = 0 WHERE lane = 1 AND due_at <= ?"
    " AND (expires_at IS NULL OR expires_at > ?) RETURNING id)"
    " SELECT id, assigned_box FROM messages WHERE lane IS NOT NULL AND expires_at IS NOT NULL AND expires_at <= ?"
    " ORDER BY expires_at LIMIT ? FOR UPDATE SKIP LOCKED";
// The columns that intake writes, after the id; and a new message's first
// history row, from the rows named after it.
#define GW_NEW_MESSAGE_COLUMNS                                                                     \
    "to_number, text, box, assigned_box, state, lane, reason, attempts, on_unknown, created_at,"  \
    " updated_at, expires_at, due_at, idempotency_key, request_hash"
#define GW_FIRST_HISTORY "INSERT INTO history (message_id, at, state, detail) SELECT id, ?, 'queued', ? FROM "

// PostgreSQL's intake: the message and its history row in one statement.
inline constexpr QStringView EnqueueLogged =
    u"WITH m AS (INSERT INTO messages (" GW_NEW_MESSAGE_COLUMNS ")"
    " VALUES (?, ?, ?, ?, 'queued', 0, '', 0, ?, ?, ?, ?, ?, ?, ?) RETURNING id),"
    " h AS (" GW_FIRST_HISTORY "m)"
    " SELECT id FROM m";
// PostgreSQL's intake of several messages at once (without idempotency
// keys): their ids taken first, then the messages and their history rows
// in one statement, the arrays in step.
inline constexpr QStringView NextMessageIds =
    u"SELECT nextval(pg_get_serial_sequence('messages', 'id')) FROM generate_series(1, ?)";
inline constexpr QStringView EnqueueLoggedArray =
    u"WITH i AS (SELECT * FROM unnest(?::bigint[], ?::text[], ?::text[], ?::text[], ?::text[], ?::text[],"
    " ?::bigint[]) AS t(id, to_number, text, box, assigned_box, on_unknown, expires_at)),"
    " m AS (INSERT INTO messages (id, " GW_NEW_MESSAGE_COLUMNS ")"
    " SELECT id, to_number, text, box, assigned_box, 'queued', 0, '', 0, on_unknown, ?, ?, expires_at, ?,"
    " NULL, NULL FROM i) " GW_FIRST_HISTORY "i";
// The boxes' totals of one transaction, a row each (the arrays in step).
inline constexpr QStringView AddBoxTotals =
    u"INSERT INTO box_stats (box, sent, failed, unknown, last_report_at)"
    " SELECT * FROM unnest(?::text[], ?::bigint[], ?::bigint[], ?::bigint[], ?::bigint[])"
    " ON CONFLICT (box) DO UPDATE SET sent = box_stats.sent + excluded.sent,"
    " failed = box_stats.failed + excluded.failed, unknown = box_stats.unknown + excluded.unknown,"
    " last_report_at = COALESCE(excluded.last_report_at, box_stats.last_report_at)";
// PostgreSQL's outcomes of a group, one statement for them all (the arrays
// in step, each message at most once): a message changes only while it is
// still sending at the box that reports (an outcome without a box, from any),
// and with it its history row, its webhook events (given for every outcome,
// written for those that apply) and its box's totals. It gives the outcomes that applied
// by their place in the arrays, with the box that holds the message.
inline constexpr QStringView RecordOutcomes =
    u"WITH o AS (SELECT * FROM unnest(?::bigint[], ?::text[], ?::text[], ?::text[], ?::text[], ?::int[], ?::int[],"
    " ?::bigint[]) WITH ORDINALITY AS o(id, box, state, reason, detail, counted, lane, due_at, ord)),"
    " done AS (UPDATE messages SET state = o.state, lane = o.lane, lease_until = NULL, reason = o.reason,"
    " attempts = messages.attempts + o.counted, due_at = COALESCE(o.due_at, messages.due_at), updated_at = ?"
    " FROM o WHERE messages.id = o.id AND messages.state = 'sending'"
    " AND (o.box = '' OR o.box = messages.assigned_box) AND messages.claimed_by = ?"
    " RETURNING o.ord, o.id, o.state, o.detail, messages.assigned_box),"
    " logged AS (INSERT INTO history (message_id, at, state, detail)"
    " SELECT id, ?, state, detail FROM done ORDER BY ord),"
    " told AS (INSERT INTO webhook_events (webhook_id, type, subject_id, at, state, lane, attempts, due_at,"
    " since, claimed_by, last_error, updated_at)"
    " SELECT e.webhook_id, e.type, e.subject_id, ?, 'pending', 0, 0, ?, ?, '', '', ?"
    " FROM unnest(?::bigint[], ?::text[], ?::bigint[]) WITH ORDINALITY AS e(webhook_id, type, subject_id, n)"
    " JOIN done ON done.id = e.subject_id ORDER BY done.ord, e.n),"
    // The boxes' totals in the same round trip: a row per box that reported.
    " totals AS (INSERT INTO box_stats (box, sent, failed, unknown, last_report_at)"
    " SELECT assigned_box, COUNT(*) FILTER (WHERE state = 'sent'), COUNT(*) FILTER (WHERE state = 'failed'),"
    " COUNT(*) FILTER (WHERE state = 'unknown'), ? FROM done WHERE assigned_box <> '' GROUP BY assigned_box"
    " ON CONFLICT (box) DO UPDATE SET sent = box_stats.sent + excluded.sent,"
    " failed = box_stats.failed + excluded.failed, unknown = box_stats.unknown + excluded.unknown,"
    " last_report_at = excluded.last_report_at)"
    " SELECT ord, assigned_box FROM done";
// The outcomes that did not apply: what their messages are now, for the log.
inline constexpr QStringView OutcomeDropped =
    u"SELECT id, state, assigned_box FROM messages WHERE id = ANY(?::bigint[])";
// A message's row held while its outcome or its cancel is decided, so that
// another daemon's claim cannot come between the read and the write.
inline constexpr QStringView SendingLocked =
    u"SELECT state, attempts, assigned_box FROM messages WHERE id = ? FOR UPDATE";
// A daemon's own sends at its restart, locked: one whose lease another
// daemon is settling meanwhile is seen settled once that commits.
inline constexpr QStringView SendingOwn = u"SELECT id, on_unknown, assigned_box FROM messages"
                                          " WHERE state = 'sending' AND claimed_by = ? ORDER BY id FOR UPDATE";
// A box letting go while another daemon claims its messages: the rows being
// claimed are passed over, and the lane is asked again of the row updated,
// so that a message that became sending meanwhile keeps its box.
inline constexpr QStringView ReleaseDueLocked =
    u"UPDATE messages SET assigned_box = '' WHERE id IN (SELECT id FROM messages"
    " WHERE lane = 0 AND assigned_box = ? AND box = '' ORDER BY id LIMIT ? FOR UPDATE SKIP LOCKED)"
    " AND lane = 0 AND assigned_box <> ''";
inline constexpr QStringView ReleaseWaitingLocked =
    u"UPDATE messages SET assigned_box = '' WHERE id IN (SELECT id FROM messages"
    " WHERE lane = 1 AND assigned_box = ? AND box = '' ORDER BY due_at LIMIT ? FOR UPDATE SKIP LOCKED)"
    " AND lane = 1 AND assigned_box <> ''";
inline constexpr QStringView RenewLeases = u"UPDATE messages SET lease_until = ?"
                                           " WHERE state = 'sending' AND claimed_by = ?";
// Leases run out, oldest first; another daemon settling them is passed over.
inline constexpr QStringView LeaseRanOut = u"SELECT id, on_unknown, assigned_box, box, claimed_by FROM messages"
                                           " WHERE lease_until IS NOT NULL AND lease_until < ? AND state = 'sending'"
                                           " ORDER BY lease_until LIMIT ? FOR UPDATE SKIP LOCKED";
inline constexpr QStringView LockMessage = u"SELECT id FROM messages WHERE id = ? FOR UPDATE";

// The daemons sharing a queue listen on this channel; a transaction that
// made messages ready for any daemon's boxes tells them once, as it commits
// (the server holds a notification back until then, and drops it with a
// rollback). A function call rather than NOTIFY: Qt's driver prepares every
// statement, and the server prepares no NOTIFY.
inline constexpr QStringView QueuedChannel = u"ncsmsd_queued";
inline constexpr QStringView NotifyQueued = u"SELECT pg_notify('ncsmsd_queued', '')";

// The boxes of every daemon sharing the queue, a row each (see DaemonBox).
#define GW_BOX_ROW_COLUMNS                                                                         \
    "daemon, box, address, port, transport, edition, state, up, parked, in_flight, updated_at"
inline constexpr QStringView ForgetOwnBoxes = u"DELETE FROM daemon_boxes WHERE daemon = ?";
// Every box of this daemon in one statement (the arrays in step, each box
// once), and which of them another daemon has too: a round trip a box would
// hold the first claim back at the start, and the store every few seconds.
inline constexpr QStringView WriteBoxRows =
    u"INSERT INTO daemon_boxes (" GW_BOX_ROW_COLUMNS ") SELECT ?::text, b.*, ?::bigint FROM unnest(?::text[], ?::text[],"
    " ?::int[], ?::text[], ?::int[], ?::text[], ?::int[], ?::int[], ?::int[])"
    " AS b(box, address, port, transport, edition, state, up, parked, in_flight)"
    " ON CONFLICT (daemon, box) DO UPDATE SET address = excluded.address, port = excluded.port,"
    " transport = excluded.transport, edition = excluded.edition, state = excluded.state, up = excluded.up,"
    " parked = excluded.parked, in_flight = excluded.in_flight, updated_at = excluded.updated_at";
inline constexpr QStringView BoxesOfOthers = u"SELECT box, MIN(daemon) FROM daemon_boxes"
                                             " WHERE box = ANY(?::text[]) AND daemon <> ? GROUP BY box";
inline constexpr QStringView BoxRegistered = u"SELECT 1 FROM daemon_boxes WHERE box = ? LIMIT 1";
inline constexpr QStringView DaemonBoxes = u"SELECT " GW_BOX_ROW_COLUMNS " FROM daemon_boxes ORDER BY daemon, box";
// The webhooks' events (Webhooks.cpp): a receiver's due events in id
// order, its retries whose time has come, the earliest retry still
// waiting, and the failed events' list, each over its lane's index.
#define GW_WEBHOOK_EVENT_COLUMNS                                                                   \
    "e.id, w.url, e.type, e.subject_id, e.at, e.state, e.attempts, e.last_error, e.updated_at"
inline constexpr QStringView WebhookDueNow = u"UPDATE webhook_events SET lane = 0"
                                             " WHERE lane = 1 AND webhook_id = ? AND due_at <= ?";
inline constexpr QStringView WebhookNextDue = u"SELECT MIN(due_at) FROM webhook_events WHERE lane = 1 AND webhook_id = ?";
// A receiver's due events taken in one statement, the oldest first (the
// rows come back in no set order).
#define GW_WEBHOOK_TAKE                                                                            \
    "UPDATE webhook_events SET lane = 2, claimed_by = ?, lease_until = ?, updated_at = ?"          \
    " WHERE id IN (SELECT id FROM webhook_events WHERE lane = 0 AND webhook_id = ? ORDER BY id LIMIT ?"
#define GW_WEBHOOK_TAKEN " RETURNING id, type, subject_id, at, attempts, since"
inline constexpr QStringView WebhookTake = u"" GW_WEBHOOK_TAKE ")" GW_WEBHOOK_TAKEN;
inline constexpr QStringView WebhookTakeLocked = u"" GW_WEBHOOK_TAKE " FOR UPDATE SKIP LOCKED)" GW_WEBHOOK_TAKEN;
// Messages and their histories by a list of ids: a JSON array on SQLite,
// an array on PostgreSQL.
#define GW_IN_LIST " IN (SELECT value FROM json_each(?))"
#define GW_IN_ARRAY " = ANY(?::bigint[])"
#define GW_HISTORIES "SELECT message_id, at, state, detail FROM history WHERE message_id"
inline constexpr QStringView MessagesIn = u"SELECT " GW_MESSAGE_COLUMNS " FROM messages WHERE id" GW_IN_LIST;
inline constexpr QStringView MessagesInArray = u"SELECT " GW_MESSAGE_COLUMNS " FROM messages WHERE id" GW_IN_ARRAY;
inline constexpr QStringView HistoriesIn = u"" GW_HISTORIES GW_IN_LIST " ORDER BY message_id, id";
inline constexpr QStringView HistoriesInArray = u"" GW_HISTORIES GW_IN_ARRAY " ORDER BY message_id, id";
// The events delivered, together; what comes back are those this daemon
// still held.
#define GW_WEBHOOKS_DELIVERED                                                                      \
    "UPDATE webhook_events SET state = 'delivered', lane = NULL, lease_until = NULL,"              \
    " attempts = attempts + 1, last_error = '', updated_at = ? WHERE id"
#define GW_STILL_HELD " AND lane = 2 AND claimed_by = ? RETURNING id"
inline constexpr QStringView WebhooksDelivered = u"" GW_WEBHOOKS_DELIVERED GW_IN_LIST GW_STILL_HELD;
inline constexpr QStringView WebhooksDeliveredArray = u"" GW_WEBHOOKS_DELIVERED GW_IN_ARRAY GW_STILL_HELD;
// A transaction's new events, pending and due at once, in the order they
// were raised: on PostgreSQL from arrays of receivers, types and subjects,
// numbered by the server; on SQLite with each row's values bound (below),
// numbered by the store.
inline constexpr QStringView AddWebhookEvents =
    u"INSERT INTO webhook_events (webhook_id, type, subject_id, at, state, lane, attempts, due_at, since,"
    " claimed_by, last_error, updated_at)"
    " SELECT e.webhook_id, e.type, e.subject_id, ?, 'pending', 0, 0, ?, ?, '', '', ?"
    " FROM unnest(?::bigint[], ?::text[], ?::bigint[]) WITH ORDINALITY AS e(webhook_id, type, subject_id, n)"
    " ORDER BY e.n";
// SQLite: the rows' own values bound, (id, receiver, type, subject) for
// each, kWebhookEventsPerInsert or fewer a statement (see
// addWebhookEventsNumbered).
inline constexpr QStringView AddWebhookEventsNumberedHead =
    u"INSERT INTO webhook_events (id, webhook_id, type, subject_id, at, state, lane, attempts, due_at, since,"
    " claimed_by, last_error, updated_at)"
    " SELECT column1, column2, column3, column4, ?, 'pending', 0, 0, ?, ?, '', '', ? FROM (VALUES ";
inline constexpr qsizetype kWebhookEventsPerInsert = 32;
// An outcome applies only to the event this daemon still holds.
inline constexpr QStringView WebhookAgain =
    u"UPDATE webhook_events SET lane = ?, lease_until = NULL, attempts = attempts + 1, due_at = ?, last_error = ?,"
    " updated_at = ? WHERE id = ? AND lane = 2 AND claimed_by = ?";
inline constexpr QStringView WebhookGivenBack = u"UPDATE webhook_events SET lane = 0, lease_until = NULL, updated_at = ?"
                                                " WHERE id = ? AND lane = 2 AND claimed_by = ?";
inline constexpr QStringView WebhookGaveUp =
    u"UPDATE webhook_events SET state = 'failed', lane = NULL, lease_until = NULL, attempts = attempts + 1,"
    " last_error = ?, updated_at = ? WHERE id = ? AND lane = 2 AND claimed_by = ?";
inline constexpr QStringView WebhookHeldAll = u"UPDATE webhook_events SET lane = 0, lease_until = NULL WHERE lane = 2";
inline constexpr QStringView WebhookHeldOwn = u"UPDATE webhook_events SET lane = 0, lease_until = NULL"
                                              " WHERE lane = 2 AND claimed_by = ?";
inline constexpr QStringView WebhookLeaseRanOut =
    u"UPDATE webhook_events SET lane = 0, lease_until = NULL WHERE id IN (SELECT id FROM webhook_events"
    " WHERE lane = 2 AND lease_until < ? ORDER BY lease_until LIMIT ? FOR UPDATE SKIP LOCKED) AND lane = 2";
inline constexpr QStringView RenewWebhookLeases = u"UPDATE webhook_events SET lease_until = ?"
                                                  " WHERE lane = 2 AND claimed_by = ?";
inline constexpr QStringView FailedWebhookEvents =
    u"SELECT " GW_WEBHOOK_EVENT_COLUMNS " FROM webhook_events e JOIN webhooks w ON w.id = e.webhook_id"
    " WHERE e.state = 'failed' AND e.id > ? ORDER BY e.id LIMIT ?";
inline constexpr QStringView WebhookEventById =
    u"SELECT " GW_WEBHOOK_EVENT_COLUMNS " FROM webhook_events e JOIN webhooks w ON w.id = e.webhook_id"
    " WHERE e.id = ?";

// A message's state at its box, read before its outcome applies (SQLite:
// the transaction holds the write lock already; PostgreSQL records a
// group's outcomes in one statement instead, see RecordOutcomes).
inline constexpr QStringView OutcomeSending = u"SELECT state, attempts, assigned_box FROM messages WHERE id = ?";
// A failed webhook event, read before it is tried again.
inline constexpr QStringView FailedWebhookEvent =
    u"SELECT webhook_id FROM webhook_events WHERE id = ? AND state = 'failed'";
inline constexpr QStringView FailedWebhookEventLocked =
    u"SELECT webhook_id FROM webhook_events WHERE id = ? AND state = 'failed' FOR UPDATE";

// The statements that say one thing in each dialect's words, one request a
// field. PostgreSQL's lock the rows they read for a write (FOR UPDATE, and
// SKIP LOCKED where another daemon's transaction may hold them), since
// daemons may share its queue; SQLite's transaction holds the write lock from
// its BEGIN. A list of ids is one parameter: a JSON array on SQLite, an
// array on PostgreSQL, written between `listOpen` and `listClose`.
struct DialectStatements {
    QStringView releaseDue;          // a box letting go of its due messages
    QStringView releaseWaiting;      // and of its retries still waiting
    QStringView lockMessage;         // before a cancel (empty: nothing to lock)
    QStringView outcomeSending;      // before an outcome
    QStringView messagesIn;          // messages by a list of ids
    QStringView historiesIn;         // and their histories
    QStringView webhookTake;         // a receiver's due events taken
    QStringView webhooksDelivered;   // the events delivered, by a list of ids
    QStringView failedWebhookEvent;  // before a retry of a failed event
    char16_t listOpen;
    char16_t listClose;
};
inline constexpr DialectStatements kSqliteStatements{
    ReleaseDue, ReleaseWaiting, u"", OutcomeSending, MessagesIn, HistoriesIn, WebhookTake, WebhooksDelivered,
    FailedWebhookEvent, u'[', u']',
};
inline constexpr DialectStatements kPostgresStatements{
    ReleaseDueLocked, ReleaseWaitingLocked, LockMessage, SendingLocked, MessagesInArray, HistoriesInArray,
    WebhookTakeLocked, WebhooksDeliveredArray, FailedWebhookEventLocked, u'{', u'}',
};
inline const DialectStatements& statementsOf(Dialect dialect)
{
    return dialect == Dialect::Postgres ? kPostgresStatements : kSqliteStatements;
}

// Each with the index its plan must name.
struct Planned {
    QStringView name;
    QStringView sql;
    QStringView index;
};
inline constexpr std::array kPlanned{
    Planned{u"count due", CountDue, u"messages_ready_assigned"},
    Planned{u"count waiting", CountWaiting, u"messages_waiting_due"},
    Planned{u"by key", ByKey, u"messages_idempotency"},
    Planned{u"claim own", ClaimOwn, u"messages_ready_assigned"},
    Planned{u"claim nobody's", ClaimNobodys, u"messages_ready_assigned"},
    Planned{u"claim another's", ClaimOther, u"messages_ready_unpinned"},
    Planned{u"expiring", Expiring, u"messages_expiry"},
    Planned{u"due now", DueNow, u"messages_waiting_due"},
    Planned{u"next due", NextDue, u"messages_waiting_due"},
    Planned{u"release due", ReleaseDue, u"messages_ready_assigned"},
    Planned{u"release waiting", ReleaseWaiting, u"messages_waiting_due"},
    Planned{u"sending", Sending, u"messages_state"},
    Planned{u"page by state", PageByState, u"messages_state"},
    Planned{u"inbox repeat", InboxRepeat, u"inbox_dedupe"},
    Planned{u"count a state's range", CountStateRange, u"messages_state"},
    Planned{u"oldest in a state", OldestInState, u"messages_state"},
    Planned{u"created at", CreatedAt, u"INTEGER PRIMARY KEY"},
    Planned{u"outcome's message", OutcomeSending, u"INTEGER PRIMARY KEY"},
    Planned{u"webhook take", WebhookTake, u"webhook_events_due"},
    Planned{u"histories in", HistoriesIn, u"history_message"},
    Planned{u"webhook due now", WebhookDueNow, u"webhook_events_waiting"},
    Planned{u"webhook next due", WebhookNextDue, u"webhook_events_waiting"},
    Planned{u"webhook failed list", FailedWebhookEvents, u"webhook_events_failed"},
    Planned{u"old messages", OldMessages, u"messages_settled"},
    Planned{u"old inbox", OldInbox, u"inbox_received"},
    Planned{u"old events", OldEvents, u"webhook_events_settled"},
};

}  // namespace gw::sql::stmt
