#include <core/Routes.h>

namespace gw {

namespace {

const BoxStatus* statusOf(const RouteQuery& q, QStringView name)
{
    for (const BoxStatus& b : q.boxes)
        if (b.name == name)
            return &b;
    return nullptr;
}

bool allowedTo(const RouteQuery& q, const QString& name)
{
    return !q.allowed || q.allowed->contains(name);
}

// The configured boxes of `names` that the account may use, in that order,
// once each.
QStringList usable(const RouteQuery& q, const QStringList& names)
{
    QStringList out;
    for (const QString& name : names)
        if (statusOf(q, name) && allowedTo(q, name) && !out.contains(name))
            out.append(name);
    return out;
}

QStringList upOnly(const RouteQuery& q, const QStringList& names)
{
    QStringList out;
    for (const QString& name : names)
        if (statusOf(q, name)->state == BoxState::Up)
            out.append(name);
    return out;
}

}  // namespace

const Route* routeFor(const RoutingRules& rules, QStringView to)
{
    for (const Route& r : rules.routes)
        for (const QString& prefix : r.prefixes)
            if (to.startsWith(prefix))
                return &r;
    return nullptr;
}

RouteChoice chooseBoxes(const RoutingRules& rules, const RouteQuery& query)
{
    QStringList preferred;
    QStringList fallback;
    if (const Route* route = routeFor(rules, query.to)) {
        preferred = usable(query, route->boxes);
        fallback = usable(query, route->fallback);
        fallback.removeIf([&](const QString& b) { return preferred.contains(b); });
    } else if (rules.unrouted == Unrouted::Refuse) {
        return {true, {}};
    } else {
        QStringList all;
        for (const BoxStatus& b : query.boxes)
            all.append(b.name);
        preferred = usable(query, all);
    }
    if (preferred.isEmpty() && fallback.isEmpty())
        return {true, {}};

    QStringList now = upOnly(query, preferred);
    if (now.isEmpty())
        now = upOnly(query, fallback);

    // The sticky box may be a fallback box that took over while the route's
    // own were down: the reply still comes back to it, so it stays first.
    if (rules.sticky && !query.lastBox.isEmpty()
        && (preferred.contains(query.lastBox) || fallback.contains(query.lastBox))
        && statusOf(query, query.lastBox)->state == BoxState::Up) {
        now.removeAll(query.lastBox);
        now.prepend(query.lastBox);
    }
    return {false, now};
}

}  // namespace gw
