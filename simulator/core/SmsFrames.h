#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace ncsim {

// SMS frames travel as UTF-16LE code units with no delimiter around them.
QByteArray toUtf16Le(QStringView text);
// A last odd byte is not part of any character and is dropped.
QString fromUtf16Le(QByteArrayView bytes);

struct SendFrame {
    QString number;
    QString text;
    friend bool operator==(const SendFrame&, const SendFrame&) = default;
};

// "0", the number's length in two decimal digits, the number, the text up to
// the end. Nothing when the type is not "0", the length is not two digits or
// the frame ends inside the number.
std::optional<SendFrame> parseSendFrame(QByteArrayView bytes);

// "0", number length, number, time length, time, content. Lengths below 10
// get a leading "0"; a field of 100 characters or more is written with all its
// digits, as the tool writes its send frames.
QByteArray composeIncomingFrame(QStringView number, QStringView time, QStringView content);

struct ReportMode {
    enum class Kind { Ok, Fail, None };
    Kind kind = Kind::Ok;
    QChar subCode{};
    friend bool operator==(const ReportMode&, const ReportMode&) = default;
};

// "ok", "fail:X" (X one character), "none".
std::optional<ReportMode> parseReportMode(QStringView text);
// "1" or "2" + sub-code; empty for none.
QByteArray composeReport(const ReportMode& mode);

} // namespace ncsim
