#pragma once

// What one search heard, apart from the devices themselves: the MACs that
// answered from each address, the card each reply came in on, and the
// datagrams that were not replies. QtCore only, so that the texts it writes
// can be checked without a window.

#include <net/NetworkCards.h>

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tidewell {

// One address that boxes with different MACs answered from: the first MACs
// in the order they answered, and how many different MACs there were in all.
struct SharedAddress {
    QString address;
    QStringList macs;     // at most SearchTally::kMacsKept
    qsizetype count = 0;  // different MACs in all, >= macs.size()
};

// The cards that a search went out of, and what came back through each.
class SearchTally {
    Q_DECLARE_TR_FUNCTIONS(SearchTally)
public:
    // A message box must fit on the screen even when forged replies flood it.
    static constexpr qsizetype kAddressesShown = 8;
    static constexpr qsizetype kMacsShown = 4;
    static constexpr qsizetype kMacsKept = kMacsShown;

    // A new search out of these cards. A card with index 0 stands for the
    // routing table's choice: the search of one address that never answered,
    // or a computer without a card that can broadcast.
    void start(QList<platform::SearchCard> cards);

    // A readable reply from address with mac, received on card (0: unknown).
    void addReply(const QString& address, const QString& mac, int card);
    // A datagram that was neither a readable reply nor an acknowledgement.
    void addNonReply() { ++m_nonReplies; }

    // The addresses that answered with more than one MAC, in the order the
    // addresses first answered.
    QList<SharedAddress> sharedAddresses() const;
    std::optional<SharedAddress> sharedAddress(const QString& address) const;

    // "eth0 10.0.0.5: 3台；wlan0 192.168.0.7: 0台", then the datagrams that
    // were not replies, when there were any.
    QString cardsSummary() const;

    // One line per shared address, at most kAddressesShown of them; each MAC
    // cut to the longest value a device holds, its control characters shown
    // as symbols, so that a line stays one line.
    static QString sharedAddressLine(const SharedAddress& shared);
    static QString sharedAddressMessage(const QList<SharedAddress>& shared);

private:
    struct Heard {
        QString address;
        QStringList macs;       // the first kMacsKept different MACs
        // The different MACs beyond those, by hash only: a flood of forged
        // replies, each with a long MAC of its own, must not pile up.
        QSet<size_t> others;
        QList<int> cards;       // the cards it answered through
    };
    qsizetype macCount(const Heard& heard) const { return heard.macs.size() + heard.others.size(); }

    QList<platform::SearchCard> m_cards;
    QList<int> m_devicesPerCard;  // parallel to m_cards
    QList<Heard> m_heard;
    QHash<QString, qsizetype> m_byAddress;
    QList<qsizetype> m_shared;  // indices into m_heard, in the order they became shared
    qsizetype m_nonReplies = 0;
};

}  // namespace tidewell
