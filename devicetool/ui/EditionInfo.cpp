#include <ui/EditionInfo.h>

#include <QCoreApplication>

namespace tidewell {

namespace {

// The texts of the edition are kept as written, in Chinese; translated()
// gives them in the program's language.
QString editionText(const char* text)
{
    return QString::fromUtf8(text);
}

}  // namespace

QString translated(const QString& editionText)
{
    return QCoreApplication::translate(kEditionContext, editionText.toUtf8().constData());
}

const EditionInfo& edition()
{
#if TIDEWELL_NETWORK_SIDE
    static const EditionInfo info{
        .program = QStringLiteral("tidewell-net"),
        .title = editionText(QT_TRANSLATE_NOOP("tidewell::EditionNet", "Tidewell(网络端,V2.1)")),
        .version = QStringLiteral("2.1.0.0"),
        .aboutTitle = editionText(QT_TRANSLATE_NOOP("tidewell::EditionNet", "Marrow Network Config 2.1")),
        .clientSize = QSize(602, 379),
        .searchAllCaption = editionText(QT_TRANSLATE_NOOP("tidewell::EditionNet", "搜寻全部(&S)")),
        .searchOneCaption = editionText(QT_TRANSLATE_NOOP("tidewell::EditionNet", "搜寻(&D)...")),
        .macTooltip = QString(),
        .scaTooltip = editionText(QT_TRANSLATE_NOOP("tidewell::EditionNet", "注意要用+8613800100500这种格式")),
        .scaDefault = QStringLiteral("+8613800100500"),
        .showsBaudRate = true,
    };
#else
    static const EditionInfo info{
        .program = QStringLiteral("tidewell"),
        .title = editionText(QT_TRANSLATE_NOOP("tidewell::EditionFull", "Tidewell(V2.3)")),
        .version = QStringLiteral("2.3.0.0"),
        .aboutTitle = editionText(QT_TRANSLATE_NOOP("tidewell::EditionFull", "Marrow Network Config 2.3")),
        .clientSize = QSize(606, 381),
        .searchAllCaption = editionText(QT_TRANSLATE_NOOP("tidewell::EditionFull", "搜寻所有(&S)")),
        .searchOneCaption = editionText(QT_TRANSLATE_NOOP("tidewell::EditionFull", "搜寻指定IP(&D)...")),
        .macTooltip = editionText(QT_TRANSLATE_NOOP("tidewell::EditionFull", "单个设备使用时，请勿修改")),
        .scaTooltip = editionText(
            QT_TRANSLATE_NOOP("tidewell::EditionFull", "留空为使用卡默认，如填写注意要用+86138xxxxxxxx这种格式")),
        .scaDefault = QString(),
        .showsBaudRate = false,
    };
#endif
    return info;
}

namespace {

// The parent "" is the main window's client area above the status bar.
constexpr Placement kLayout[] = {
#if TIDEWELL_NETWORK_SIDE
    {"Frame4", "", {8, 8, 169, 345}},
    {"ListViewIP", "Frame4", {8, 24, 153, 265}},
    {"ComSearch", "Frame4", {8, 304, 81, 25}},
    {"ComSearchOne", "Frame4", {104, 304, 57, 25}},
#else
    {"Frame4", "", {8, 8, 161, 345}},
    {"ListViewIP", "Frame4", {16, 24, 129, 241}},
    {"ComSearch", "Frame4", {16, 272, 129, 25}},
    {"ComSearchOne", "Frame4", {16, 304, 129, 25}},
#endif
    {"FrameDeviceInfo", "", {184, 8, 409, 345}},
    {"Label1", "FrameDeviceInfo", {16, 24, 153, 17}},
    {"IPCur", "FrameDeviceInfo", {168, 24, 105, 17}},
    {"Label3", "FrameDeviceInfo", {16, 56, 153, 17}},
    {"LHardware", "FrameDeviceInfo", {232, 48, 49, 17}},
    {"TxtID", "FrameDeviceInfo", {288, 48, 97, 20}},
#if TIDEWELL_NETWORK_SIDE
    {"Frame2", "FrameDeviceInfo", {24, 80, 169, 65}},
    {"LMac", "Frame2", {8, 20, 65, 17}},
    {"TxtMac", "Frame2", {64, 16, 97, 20}},
    {"Lbaud", "Frame2", {8, 42, 65, 17}},
    {"ComBaud", "Frame2", {88, 40, 73, 21}},
    {"Frame3", "FrameDeviceInfo", {24, 144, 169, 73}},
    {"Label5", "Frame3", {8, 16, 89, 17}},
    {"TxtCRCode", "Frame3", {104, 16, 57, 20}},
    {"Label2", "Frame3", {8, 48, 57, 17}},
    {"TxtSca", "Frame3", {64, 46, 97, 20}},
    {"Frame6", "FrameDeviceInfo", {24, 216, 169, 73}},
    {"LlocalPort", "Frame6", {8, 18, 65, 17}},
    {"ComboLocalPort", "Frame6", {88, 16, 73, 21}},
    {"LdistantPort", "Frame6", {8, 40, 65, 17}},
    {"ComboRemotePort", "Frame6", {88, 40, 73, 21}},
#else
    {"Lbaud", "FrameDeviceInfo", {224, 64, 65, 17}},
    {"ComBaud", "FrameDeviceInfo", {296, 56, 73, 21}},
    {"Frame3", "FrameDeviceInfo", {16, 80, 169, 113}},
    {"CheckCDMAMode", "Frame3", {8, 16, 129, 17}},
    {"Label5", "Frame3", {8, 48, 89, 17}},
    {"TxtCRCode", "Frame3", {104, 48, 57, 20}},
    {"Label2", "Frame3", {8, 80, 57, 17}},
    {"TxtSca", "Frame3", {64, 78, 97, 20}},
    {"Frame2", "FrameDeviceInfo", {16, 192, 169, 97}},
    {"LMac", "Frame2", {8, 20, 65, 17}},
    {"TxtMac", "Frame2", {64, 16, 97, 20}},
    {"LlocalPort", "Frame2", {8, 42, 65, 17}},
    {"ComboLocalPort", "Frame2", {88, 40, 73, 21}},
    {"LdistantPort", "Frame2", {8, 64, 65, 17}},
    {"ComboRemotePort", "Frame2", {88, 64, 73, 21}},
#endif
    {"Frame5", "FrameDeviceInfo", {200, 80, 193, 209}},
    {"Label4", "Frame5", {8, 16, 57, 17}},
    {"ComboMode", "Frame5", {80, 14, 105, 21}},
    {"Llocal", "Frame5", {8, 52, 73, 12}},
    {"IpLocalIP", "Frame5", {80, 48, 105, 20}},
    {"Ldistant", "Frame5", {8, 84, 81, 17}},
    {"IpRemoteIP", "Frame5", {80, 80, 105, 20}},
    {"Lson", "Frame5", {8, 116, 73, 17}},
    {"IpSubNet", "Frame5", {80, 112, 105, 20}},
    {"Ldefault", "Frame5", {8, 148, 73, 17}},
    {"IpGateWay", "Frame5", {80, 144, 105, 20}},
    {"LdnsServer", "Frame5", {8, 180, 73, 17}},
    {"IpDNS", "Frame5", {80, 176, 105, 20}},
    {"ComSet", "FrameDeviceInfo", {104, 304, 81, 25}},
    {"ComExit", "FrameDeviceInfo", {216, 304, 81, 25}},
};

constexpr const char* kFocusOrder[] = {
    "ComSet", "ComSearch", "ComExit", "ListViewIP", "IPCur", "TxtSca", "ComboRemotePort", "ComboLocalPort",
    "IpGateWay", "IpSubNet", "IpRemoteIP", "IpLocalIP", "ComboMode",
#if TIDEWELL_NETWORK_SIDE
    "TxtMac", "ComSearchOne", "ComBaud", "TxtCRCode", "IpDNS",
#else
    "ComSearchOne", "TxtID", "TxtCRCode", "IpDNS", "ComBaud", "CheckCDMAMode", "TxtMac",
#endif
};

}  // namespace

std::span<const Placement> controlLayout()
{
    return kLayout;
}

std::span<const char* const> focusOrder()
{
    return kFocusOrder;
}

}  // namespace tidewell
