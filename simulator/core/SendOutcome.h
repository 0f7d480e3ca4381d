#pragma once

#include <core/SmsFrames.h>

#include <QString>

#include <optional>

namespace ncsim {

// How a box's modem takes the messages it is given to send.
struct SmsBehaviour {
    // The report of a send that no rate below picks out.
    ReportMode report{};
    // How long the modem works on one message before it reports; 0: at once.
    int sendTimeMs = 0;
    // The longest text the box takes, in characters; 0: no limit.
    int maxText = 0;
    // Shares of the sends that fail in the modem ("21"), time out ("22"), or
    // end with no report at all. Together at most 1.
    double failRate = 0;
    double timeoutRate = 0;
    double noReportRate = 0;

    bool drawsPerSend() const { return failRate > 0 || timeoutRate > 0 || noReportRate > 0; }
};

// The error text when the shares of one box add up to more than all its sends.
std::optional<QString> checkRates(const SmsBehaviour& behaviour);

// A small seeded generator for each box (splitmix64), so that a box's draws
// are the same from run to run whatever order the sends of many boxes arrive
// in, and a million boxes cost a word each.
class DrawSequence {
public:
    DrawSequence(quint32 seed, quint32 box);
    // Uniform in [0, 1).
    double next();

private:
    quint64 m_state = 0;
};

struct SendOutcome {
    // What goes back; Kind::None: nothing.
    ReportMode report{};
    // The modem works on the message for the send time and is busy until then;
    // a refused message is answered at once and leaves the modem alone.
    bool taken = false;
    // The message went out over the air: it was taken and reported sent.
    bool sent() const { return taken && report.kind == ReportMode::Kind::Ok; }
};

// What the box does with one send frame whose text has textLength characters,
// while a message is (busy) or is not in the modem. A draw is taken only for
// a message that the modem takes and only when a share is set.
SendOutcome decideSend(const SmsBehaviour& behaviour, qsizetype textLength, bool busy, DrawSequence& draws);

} // namespace ncsim
