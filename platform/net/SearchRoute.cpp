#include <net/SearchRoute.h>

#include <QHostAddress>

namespace platform {

namespace {

// Out of every search card: the limited broadcast leaves by the default
// route's card only, and the devices behind every other card hear it only when
// it is sent out of that card.
QList<QueryCopy> broadcastRoute(const QList<CardDescription>& cards)
{
    QList<QueryCopy> route;
    for (const SearchCard& card : searchCards(cards))
        route.append(QueryCopy{card, false});
    return route;
}

bool isLoopback(const QString& address)
{
    const QHostAddress parsed(address);
    return parsed.protocol() == QAbstractSocket::IPv4Protocol && parsed.isLoopback();
}

}  // namespace

QList<QueryCopy> windowSearchRoute(const QString& searchIP, const QList<CardDescription>& cards, DevicePath known)
{
    QList<QueryCopy> route;
    if (searchIP == kLimitedBroadcast) {
        route = broadcastRoute(cards);
    } else if (known.onLink && known.interfaceIndex > 0) {
        if (const CardDescription* card = cardByIndex(cards, known.interfaceIndex))
            route.append(QueryCopy{SearchCard{card->index, card->name, card->ipv4.value(0)}, true});
    }
    // No card to choose (an address never heard from or reached by the routes,
    // its card gone, no card that can broadcast): one datagram where the
    // routing table sends it.
    if (route.isEmpty())
        route.append(QueryCopy{});
    return route;
}

QList<QueryCopy> commandLineSearchRoute(const QString& target, const QList<CardDescription>& cards)
{
    if (target == kLimitedBroadcast) {
        QList<QueryCopy> route = broadcastRoute(cards);
        if (route.isEmpty())
            route.append(QueryCopy{});
        return route;
    }
    QList<QueryCopy> route{QueryCopy{}};
    if (isLoopback(target))
        return route;
    for (const SearchCard& card : searchCards(cards))
        route.append(QueryCopy{card, true});
    return route;
}

QList<SearchCard> routeCards(const QList<QueryCopy>& route)
{
    QList<SearchCard> cards;
    cards.reserve(route.size());
    for (const QueryCopy& copy : route)
        cards.append(copy.card);
    return cards;
}

SocketResult sendSearch(const QList<QueryCopy>& route, const std::function<SocketResult(const QueryCopy&)>& send)
{
    // Nothing to send is no search either.
    SocketResult refused = SocketResult::failure(
        socketerror::BadState, SocketControl::tr("Wrong protocol or connection state for the requested transaction or request"));
    bool sent = false;
    for (const QueryCopy& copy : route) {
        const SocketResult one = send(copy);
        if (one)
            sent = true;
        else
            refused = one;
    }
    return sent ? SocketResult::success() : refused;
}

SocketResult sendCopy(SocketControl& control, const QString& query, const QueryCopy& copy)
{
    return copy.onLink ? control.SendTextOnLink(query, copy.card.index) : control.SendText(query, copy.card.index);
}

SocketResult sendAlong(SocketControl& control, const QString& text, const DevicePath& path)
{
    if (path.onLink && path.interfaceIndex > 0)
        return control.SendTextOnLink(text, path.interfaceIndex);
    return control.SendText(text);
}

}  // namespace platform
