#include <core/ConfigTexts.h>

#include <QRegularExpression>

namespace ncsim {

namespace {

constexpr QByteArrayView kOkLine{"OK\r\n"};
constexpr QByteArrayView kAckSuffix{":OK\r\n"};

// "+TSMAC=" and friends: a plus, capitals and digits, then "=".
std::optional<qsizetype> tagLength(QByteArrayView piece)
{
    if (piece.size() < 2 || piece.at(0) != '+')
        return std::nullopt;
    qsizetype i = 1;
    while (i < piece.size() && ((piece.at(i) >= 'A' && piece.at(i) <= 'Z') || (piece.at(i) >= '0' && piece.at(i) <= '9')))
        ++i;
    if (i == 1 || i >= piece.size() || piece.at(i) != '=')
        return std::nullopt;
    return i;
}

} // namespace

bool SetCommand::hasTag(QByteArrayView tag) const
{
    for (const SetField& f : fields) {
        if (f.tag == tag)
            return true;
    }
    return false;
}

std::optional<SetCommand> parseSetCommand(QByteArrayView data)
{
    if (!data.startsWith(kSetPrefix))
        return std::nullopt;
    const qsizetype cr = data.indexOf('\r');
    if (cr < 0 || cr + 1 >= data.size() || data.at(cr + 1) != '\n')
        return std::nullopt;

    SetCommand command;
    const QByteArrayView body = data.sliced(2, cr - 2);
    qsizetype start = 0;
    while (start < body.size()) {
        qsizetype end = body.indexOf(';', start);
        if (end < 0)
            end = body.size();
        const QByteArrayView piece = body.sliced(start, end - start);
        if (const auto len = tagLength(piece)) {
            command.fields.append({piece.first(*len).toByteArray(), piece.sliced(*len + 1).toByteArray()});
        } else if (!command.fields.isEmpty() && (end < body.size() || !piece.isEmpty())) {
            // A ";" inside a value: the piece continues the value before it.
            command.fields.last().value += ';';
            command.fields.last().value += piece.toByteArray();
        }
        start = end + 1;
    }
    return command;
}

void applySetCommand(DeviceSettings& settings, const SetCommand& command)
{
    for (const SetField& f : command.fields) {
        if (const auto field = fieldByTag(f.tag))
            settings.setValue(*field, f.value);
    }
}

QByteArray composeQueryReply(const DeviceSettings& settings, const ReplyOptions& options)
{
    QByteArray reply("AT");
    bool first = true;
    for (const FieldInfo& info : kFields) {
        const bool ptBroken = options.malformed && info.field == Field::Pt;
        if (options.omit.contains(info.field) && !ptBroken)
            continue;
        if (!first)
            reply += ';';
        first = false;
        reply += info.tag;
        reply += '=';
        if (!ptBroken)
            reply += settings.value(info.field);
    }
    reply += "\r\nOK\r\n";
    return reply;
}

std::optional<AckMode> parseAckMode(QStringView text)
{
    struct Name { const char* name; AckMode::Kind kind; };
    static constexpr Name kNames[]{
        {"one", AckMode::Kind::One}, {"split", AckMode::Kind::Split}, {"none", AckMode::Kind::None},
        {"late", AckMode::Kind::Late}, {"echo", AckMode::Kind::Echo}, {"other", AckMode::Kind::Other},
    };
    for (const Name& n : kNames) {
        if (text == QLatin1StringView(n.name))
            return AckMode{n.kind, {}};
    }
    const QLatin1StringView missing("missing:");
    if (text.startsWith(missing) && text.size() > missing.size())
        return AckMode{AckMode::Kind::Missing, text.sliced(missing.size()).toLatin1()};
    return std::nullopt;
}

QString ackModeName(const AckMode& mode)
{
    switch (mode.kind) {
    case AckMode::Kind::One: return QStringLiteral("one");
    case AckMode::Kind::Split: return QStringLiteral("split");
    case AckMode::Kind::Missing: return QStringLiteral("missing:") + QString::fromLatin1(mode.missingToken);
    case AckMode::Kind::None: return QStringLiteral("none");
    case AckMode::Kind::Late: return QStringLiteral("late");
    case AckMode::Kind::Echo: return QStringLiteral("echo");
    case AckMode::Kind::Other: return QStringLiteral("other");
    }
    return {};
}

QList<QByteArray> composeAcks(const SetCommand& command, QByteArrayView rawCommand, const AckMode& mode)
{
    if (mode.kind == AckMode::Kind::None)
        return {};
    if (mode.kind == AckMode::Kind::Echo) {
        QByteArray echo = rawCommand.toByteArray();
        echo += kOkLine;
        return {echo};
    }

    QList<QByteArray> tokens;
    for (const SetField& f : command.fields) {
        if (f.tag.contains("AT") || tokens.contains(f.tag))
            continue;
        if (mode.kind == AckMode::Kind::Missing && f.tag == mode.missingToken)
            continue;
        tokens.append(f.tag);
    }

    if (mode.kind == AckMode::Kind::Split) {
        QList<QByteArray> datagrams;
        for (const QByteArray& t : tokens)
            datagrams.append(t + kAckSuffix.toByteArray());
        if (datagrams.isEmpty())
            datagrams.append(kOkLine.toByteArray());
        return datagrams;
    }

    // Each token line starts with "+" and ends with a line break, so no "AT"
    // can form across the boundary of two lines.
    QByteArray one;
    for (const QByteArray& t : tokens) {
        one += t;
        one += kAckSuffix;
    }
    one += kOkLine;
    return {one};
}

bool isAcknowledgement(QByteArrayView datagram)
{
    return datagram.contains(kOkLine) && !datagram.contains(QByteArrayView("AT"));
}

} // namespace ncsim
