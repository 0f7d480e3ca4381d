#pragma once

// The computer's network cards as the configuration tool's search sees them.
// QtCore and QtNetwork only: the command line uses it as well as the window.

#include <QList>
#include <QNetworkAddressEntry>
#include <QString>

namespace platform {

// One network card as the system describes it, reduced to what the search
// asks of it. Addresses are dotted IPv4 texts, in the system's order.
struct CardDescription {
    int index = 0;  // the system's interface index, > 0
    QString name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool canBroadcast = false;
    QStringList ipv4;
};

// A card that a broadcast search goes out of.
struct SearchCard {
    int index = 0;
    QString name;
    QString address;  // the card's first IPv4 address
    friend bool operator==(const SearchCard&, const SearchCard&) = default;
};

// The cards that a broadcast search sends its query out of: up, with an IPv4
// address, not the loopback, able to broadcast; in the table's order.
QList<SearchCard> searchCards(const QList<CardDescription>& cards);

// This machine's address as the status bar shows it: the first IPv4 address of
// a card that is up, running and not the loopback, or 127.0.0.1.
QString localIPv4(const QList<CardDescription>& cards);

// The card with this index in the table, or nullptr.
const CardDescription* cardByIndex(const QList<CardDescription>& cards, int index);

// The IPv4 addresses among a card's address entries, dotted, in the system's
// order. Its IPv6 ones (the link-local address that a card up on a link has,
// and any other) are no address that a box could answer a query to.
QStringList ipv4Addresses(const QList<QNetworkAddressEntry>& entries);

// The system's cards now. Asking is slow on a machine with many addresses, so a
// search asks once, before its query goes out, and keeps the answer.
QList<CardDescription> describeCards();

}  // namespace platform
