/*
 * Turns the system's interfaces into plain records and answers questions from that table alone.
 * Only describeCards asks the system, filtering each interface's entries through ipv4Addresses;
 * searchCards, localIPv4 and cardByIndex read whatever list the caller passes. Nothing is kept
 * between calls, so a later change to a card shows only in a new table.
 */
#include <net/NetworkCards.h>

#include <QNetworkInterface>

namespace platform {

// Unlike localIPv4, this does not test running: a card that is up but not running is still chosen.
// Index 0 is left out because a search route uses it for the routing table's choice.
QList<SearchCard> searchCards(const QList<CardDescription>& cards)
{
    QList<SearchCard> chosen;
    for (const CardDescription& card : cards) {
        // A card that cannot broadcast (a tunnel, a point-to-point link) has no
        // local network for the limited broadcast to reach.
        if (!card.up || card.loopback || !card.canBroadcast || card.ipv4.isEmpty() || card.index <= 0)
            continue;
        // A card with two addresses gives one entry, under its first.
        chosen.append(SearchCard{card.index, card.name, card.ipv4.first()});
    }
    return chosen;
}

QString localIPv4(const QList<CardDescription>& cards)
{
    for (const CardDescription& card : cards) {
        if (card.up && card.running && !card.loopback && !card.ipv4.isEmpty())
            return card.ipv4.first();
    }
    return QStringLiteral("127.0.0.1");
}

// The pointer leads into the caller's list, so it holds only while that list lives unchanged.
const CardDescription* cardByIndex(const QList<CardDescription>& cards, int index)
{
    for (const CardDescription& card : cards) {
        if (card.index == index)
            return &card;
    }
    return nullptr;
}

QStringList ipv4Addresses(const QList<QNetworkAddressEntry>& entries)
{
    QStringList addresses;
    for (const QNetworkAddressEntry& entry : entries) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            addresses.append(entry.ip().toString());
    }
    return addresses;
}

QList<CardDescription> describeCards()
{
    QList<CardDescription> cards;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    cards.reserve(interfaces.size());
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        CardDescription card;
        card.index = iface.index();
        card.name = iface.humanReadableName();
        card.up = flags.testFlag(QNetworkInterface::IsUp);
        card.running = flags.testFlag(QNetworkInterface::IsRunning);
        card.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        card.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
        card.ipv4 = ipv4Addresses(iface.addressEntries());
        cards.append(std::move(card));
    }
    return cards;
}

}  // namespace platform
