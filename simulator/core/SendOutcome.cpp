#include <core/SendOutcome.h>

namespace ncsim {

namespace {

constexpr quint64 kGolden = 0x9E3779B97F4A7C15ull;

ReportMode failure(char subCode)
{
    return ReportMode{ReportMode::Kind::Fail, QLatin1Char(subCode)};
}

} // namespace

std::optional<QString> checkRates(const SmsBehaviour& b)
{
    // A little slack for shares written as decimals that add up to exactly 1.
    if (b.failRate + b.timeoutRate + b.noReportRate > 1.0 + 1e-9)
        return QStringLiteral("fail-rate, timeout-rate and no-report-rate add up to more than 1");
    return std::nullopt;
}

DrawSequence::DrawSequence(quint32 seed, quint32 box)
    : m_state((quint64{seed} << 32) | box)
{
}

double DrawSequence::next()
{
    m_state += kGolden;
    quint64 z = m_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

SendOutcome decideSend(const SmsBehaviour& b, qsizetype textLength, bool busy, DrawSequence& draws)
{
    // The box answers at once when it cannot take the message: the modem is
    // still on the previous one, or the text does not fit.
    if (busy)
        return {failure('3'), false};
    if (b.maxText > 0 && textLength > b.maxText)
        return {failure('0'), false};
    SendOutcome outcome{b.report, true};
    if (!b.drawsPerSend())
        return outcome;
    const double draw = draws.next();
    if (draw < b.failRate)
        outcome.report = failure('1');
    else if (draw < b.failRate + b.timeoutRate)
        outcome.report = failure('2');
    else if (draw < b.failRate + b.timeoutRate + b.noReportRate)
        outcome.report = ReportMode{ReportMode::Kind::None, {}};
    return outcome;
}

} // namespace ncsim
