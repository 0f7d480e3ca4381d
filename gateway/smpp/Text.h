#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The text of a short message in the data codings ncsmsd accepts. Any other
// data_coding, or bytes that are not text in the one named, is nullopt: the
// server answers ESME_RX_P_APPN, since the message can never be shown as sent.
namespace gw::smpp {

enum DataCoding : quint8 {
    CodingGsm = 0,     // the GSM 7-bit default alphabet, unpacked: one character an octet
    CodingIa5 = 1,     // IA5 (ASCII)
    CodingLatin1 = 3,  // ISO-8859-1
    CodingUcs2 = 8,    // UCS-2 big-endian; UTF-16 surrogate pairs pass through
};

std::optional<QString> decodeText(quint8 dataCoding, QByteArrayView bytes);
// nullopt when a character has no place in that coding.
std::optional<QByteArray> encodeText(quint8 dataCoding, QStringView text);
// The coding for a deliver_sm: the GSM alphabet when every character is in it, else UCS-2.
quint8 codingFor(QStringView text);

}  // namespace gw::smpp
