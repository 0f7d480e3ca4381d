#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Which boxes a message may leave through. A box is a SIM card in a modem:
// a number of the SIM's own network (its prefixes) is cheaper or only
// reachable through it, so routes name boxes per destination prefix, with
// other boxes to fail over to while the route's own cannot send. A pure
// function of the configuration, the boxes' states and the account; the
// dispatcher takes the first box of the answer that is free.
namespace gw {

enum class BoxState {
    Up,      // linked and sending
    Down,    // no link to the box
    Parked,  // taken out of service by the operator
    Capped,  // its SIM plan's allowance for the current window is spent
};

struct BoxStatus {
    QString name;
    BoxState state = BoxState::Up;
};

struct Route {
    // A number that starts with one of these takes this route; the empty
    // prefix takes every number.
    QStringList prefixes;
    QStringList boxes;     // in order of preference
    QStringList fallback;  // used only while none of `boxes` can send
};

enum class Unrouted { AnyBox, Refuse };

struct RoutingRules {
    QList<Route> routes;  // the first route that matches applies
    Unrouted unrouted = Unrouted::AnyBox;
    // A handset's reply comes back to the SIM that wrote to it, so the box
    // that last sent to the number is tried first while it is up.
    bool sticky = false;
};

struct RouteQuery {
    QString to;
    QList<BoxStatus> boxes;              // every configured box, in configuration order
    std::optional<QStringList> allowed;  // the account's boxes; empty optional: every box
    QString lastBox;                     // the box that last sent to `to`; empty: none
};

struct RouteChoice {
    // The number matches no route and unrouted numbers are refused, or no
    // box that the route names is one the account may use: no change of the
    // boxes' states will help.
    bool noRoute = false;
    // The boxes to try now, best first; empty (and not noRoute): none can
    // send now, the message waits for one.
    QStringList boxes;
};

RouteChoice chooseBoxes(const RoutingRules& rules, const RouteQuery& query);

// The route that applies to `to`, or none.
const Route* routeFor(const RoutingRules& rules, QStringView to);

}  // namespace gw
