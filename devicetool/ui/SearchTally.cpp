#include <ui/SearchTally.h>

#include <protocol/config/Reply.h>
#include <widgets/Shell.h>

#include <algorithm>

namespace tidewell {

void SearchTally::start(QList<platform::SearchCard> cards)
{
    m_cards = std::move(cards);
    m_devicesPerCard = QList<int>(m_cards.size(), 0);
    m_heard.clear();
    m_byAddress.clear();
    m_shared.clear();
    m_nonReplies = 0;
}

void SearchTally::addReply(const QString& address, const QString& mac, int card)
{
    auto found = m_byAddress.constFind(address);
    if (found == m_byAddress.cend()) {
        found = m_byAddress.insert(address, m_heard.size());
        m_heard.append(Heard{address, {mac}, {}, {}});
    }
    const qsizetype at = *found;
    Heard& heard = m_heard[at];

    // A box that answers twice with one MAC is still one box.
    if (!heard.macs.contains(mac) && !heard.others.contains(qHash(mac))) {
        if (heard.macs.size() < kMacsKept)
            heard.macs.append(mac);
        else
            heard.others.insert(qHash(mac));
        if (macCount(heard) == 2)
            m_shared.append(at);
    }

    if (heard.cards.contains(card))
        return;
    heard.cards.append(card);
    // A reply through a card the search did not name counts for the routing
    // table's choice, when that was one of the ways out.
    qsizetype slot = -1;
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        if (m_cards.at(i).index == card) {
            slot = i;
            break;
        }
        if (m_cards.at(i).index == 0)
            slot = i;
    }
    if (slot >= 0)
        ++m_devicesPerCard[slot];
}

QList<SharedAddress> SearchTally::sharedAddresses() const
{
    // Listed in the order the addresses first answered.
    QList<qsizetype> order = m_shared;
    std::sort(order.begin(), order.end());
    QList<SharedAddress> shared;
    shared.reserve(order.size());
    for (const qsizetype at : std::as_const(order)) {
        const Heard& heard = m_heard.at(at);
        shared.append(SharedAddress{heard.address, heard.macs, macCount(heard)});
    }
    return shared;
}

std::optional<SharedAddress> SearchTally::sharedAddress(const QString& address) const
{
    const auto found = m_byAddress.constFind(address);
    if (found == m_byAddress.cend())
        return std::nullopt;
    const Heard& heard = m_heard.at(*found);
    if (macCount(heard) < 2)
        return std::nullopt;
    return SharedAddress{heard.address, heard.macs, macCount(heard)};
}

QString SearchTally::cardsSummary() const
{
    QStringList parts;
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        const platform::SearchCard& card = m_cards.at(i);
        const QString where = card.index == 0 ? tr("默认路由")
                                              : card.name + QLatin1Char(' ') + card.address;
        parts << tr("%1: %2台").arg(where, QString::number(m_devicesPerCard.at(i)));
    }
    if (m_nonReplies > 0)
        parts << tr("另收到%1个不是应答的数据报").arg(m_nonReplies);
    return parts.join(tr("；"));
}

QString SearchTally::sharedAddressLine(const SharedAddress& shared)
{
    const qsizetype count = std::max(shared.count, shared.macs.size());
    // A MAC is what the reply said: forged, it may be a page of text.
    QStringList shownMacs;
    for (const QString& mac : shared.macs.mid(0, kMacsShown))
        shownMacs << platform::shownValue(mac, kLongestValue);
    QString macs = shownMacs.join(tr("、"));
    const qsizetype shown = std::min(shared.macs.size(), kMacsShown);
    if (count > shown)
        macs += tr("等%1个").arg(count - shown);
    return tr("IP地址冲突：%1 被%2台设备同时使用（MAC：%3）。请给其中一台设置新的IP地址。")
        .arg(shared.address, QString::number(count), macs);
}

QString SearchTally::sharedAddressMessage(const QList<SharedAddress>& shared)
{
    QStringList lines;
    for (qsizetype i = 0; i < shared.size() && i < kAddressesShown; ++i)
        lines << sharedAddressLine(shared.at(i));
    if (shared.size() > kAddressesShown)
        lines << tr("等%1个").arg(shared.size() - kAddressesShown);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tidewell
