#pragma once

// Which copies of a search's query go out, out of which card and how, and the
// rule that sends them. The window and the command line choose their routes
// differently on purpose (the window knows where each box answered before, the
// command line starts with nothing); both send by the same rule.

#include <net/DottedIPv4.h>
#include <net/NetworkCards.h>
#include <net/SocketControl.h>

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

namespace platform {

// How the datagrams to one box go out. A box that answered a limited broadcast
// (no router passes one) or a query sent onto a card's link is on the link of
// the card its reply came in on, whatever the routes say: onLink, out of that
// card. Any other box keeps the routing table's way, which may go through a
// router.
struct DevicePath {
    int interfaceIndex = 0;  // the card its last reply came in on; 0: unknown
    bool onLink = false;
    friend bool operator==(const DevicePath&, const DevicePath&) = default;
};

// One copy of a search's query.
struct QueryCopy {
    SearchCard card;      // index 0: where the routing table sends it
    bool onLink = false;  // onto card's link, whatever the routes say
    friend bool operator==(const QueryCopy&, const QueryCopy&) = default;
};

// The window's route. The limited broadcast goes out of every search card. One
// address goes the way its box was last reached (known): onto the link of the
// card it answered on when it is known to be there, else by the routing table.
QList<QueryCopy> windowSearchRoute(const QString& searchIP, const QList<CardDescription>& cards, DevicePath known);

// The command line's route. The limited broadcast as the window's. One address
// has no earlier search that knows its card: the query goes by the routing
// table and, at once, onto the link of each search card, since a box left at
// its factory address on a card's link is reached only that way when the
// routes lead elsewhere (a router, or no route at all). A loopback address is
// on no card's link.
QList<QueryCopy> commandLineSearchRoute(const QString& target, const QList<CardDescription>& cards);

// The cards a route goes out of, for the search's tally (index 0: the routing
// table's choice).
QList<SearchCard> routeCards(const QList<QueryCopy>& route);

// Sends each copy of the route by send. A card that refuses (it went down a
// moment ago) leaves the others searched; the search fails only when no query
// went out at all, with the last refusal as its reason.
SocketResult sendSearch(const QList<QueryCopy>& route, const std::function<SocketResult(const QueryCopy&)>& send);

// One copy of a query to the control's RemoteHost: onto its card's link, or by
// the routing table (out of its card, when it names one).
SocketResult sendCopy(SocketControl& control, const QString& query, const QueryCopy& copy);

// One text to the control's RemoteHost along a box's path: onto the card's link,
// or by the routing table.
SocketResult sendAlong(SocketControl& control, const QString& text, const DevicePath& path);

}  // namespace platform
