#pragma once

#include <core/Outcome.h>
#include <protocol/sms/SmsFrames.h>

#include <QString>

#include <chrono>

// One box as the configuration names it ([[box]]): the links and the
// dispatcher take it as it is, the configuration reads it from its file.
namespace gw {

struct BoxConfig {
    QString name;
    QString address;          // dotted IPv4
    quint16 port = sms::kSmsPort;            // the box's SMS port
    bool udp = true;          // transport = "udp" | "tcp"
    quint16 localPort = sms::kSmsLocalPort;  // udp: the port the box sends its frames to
    Edition edition = Edition::V2;
    std::chrono::milliseconds sendTimeout{30'000};
    std::chrono::milliseconds minInterval{0};
    int parkAfter = 5;                          // modem failures in a row
    std::chrono::milliseconds parkFor{300'000};
};

}  // namespace gw
