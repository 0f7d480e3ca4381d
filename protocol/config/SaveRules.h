#pragma once

#include <model/CDeviceNC.h>
#include <protocol/config/SetCommand.h>

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <span>

namespace tidewell {

// The rules that stand between the values of a save and the device: what may
// never be written (a refusal: the device would be lost, or the command broken),
// and what likely cuts the device off and is written only when the user says
// so (a finding). The window's save and the command line apply this one
// function and only present what it returns.
//
// A front end:
//  1. composes the values exactly as the set command would carry them
//     (SetValues, in command order; the mode as its decimal index, "-1" when
//     none is chosen; the 4G mode as the check box's "0", "1" or "2");
//  2. calls CheckSave with them and what it knows about the other devices;
//  3. on a refusal shows (or prints) its text and sends nothing;
//  4. with findings asks SaveQuestion(findings) (the window: "是"/"否", "否" the
//     default; the command line: refuses unless forced) and sends nothing
//     unless the answer is yes;
//  5. otherwise composes and sends the set command.
// All texts are the user's texts, translated through QCoreApplication in the
// context "tidewell::SaveRules".

struct SaveContext {
    // The addresses of the other devices the user sees (the window: for each
    // list item but the selected one, the address it answered from and the one
    // its record reports; the command line: the same of the other devices that
    // its search found). A device address already in this list is a finding.
    QStringList otherAddresses;
    // Whether the user can see and change the hardware ID. The window hides
    // the box, so an ID that cannot be written back came from the device, and
    // the refusal says so instead of asking for a field the user cannot see.
    bool idEditable = false;
};

struct SaveVerdict {
    // The first refusal, its exact message; nothing may be sent.
    std::optional<QString> refusal;
    // Without a refusal: one line per finding, in this order: the gateway
    // outside the subnet, the address another device uses, the remote address
    // that cannot be reached.
    QStringList findings;

    bool refused() const { return refusal.has_value(); }
    bool needsConfirmation() const { return !refused() && !findings.isEmpty(); }
};

// The refusals, first failure wins:
//  - the MAC text not exactly 12 characters: "物理地址错误！请重新填写！";
//  - a value with ";", CR or LF, by command order: "<label>的内容不能含有分号(;)或
//    换行符，请重新填写！", for an ID the user cannot edit a text saying that the
//    device reported it;
//  - a value with characters beyond one byte: the text names them;
//  - an address (local IP, mask, gateway, remote IP, DNS, in that order) that
//    is not four decimal numbers 0-255: "<label>格式错误！请重新填写！";
//  - a mask whose ones do not run from the left, or 0.0.0.0:
//    "子网掩码错误！请重新填写！";
//  - a device address of 0.0.0.0, 255.255.255.255, in 127.0.0.0/8, 224.0.0.0
//    and above, or (masks of /30 and shorter) its subnet's network or
//    broadcast address: "本地IP地址错误！请重新填写！";
//  - a mode other than "0" or "1": "请选择通信模式！";
//  - a local, then remote, port that is not a whole number 1-65535:
//    "<label>必须是1到65535之间的整数！".
// The findings:
//  - "默认网关<gw>不在本设备的子网<network>/<bits>内" for a gateway other than
//    0.0.0.0 outside the device's subnet;
//  - "本地IP地址<ip>已被列表中的另一台设备使用" when an other address equals it;
//  - "远程IP地址<ip>不在本设备的子网内，也没有设置默认网关" for a remote address
//    outside the subnet with the gateway 0.0.0.0 (an empty remote address,
//    0.0.0.0, and the limited broadcast need no gateway and are not questioned).
SaveVerdict CheckSave(const SetValues& values, const SaveContext& context);

// The confirmation: "保存这些设置可能使设备无法正常工作：", one line per finding,
// "仍要保存吗？", joined by line feeds.
QString SaveQuestion(const QStringList& findings);

// The serial rates of the panel's baud-rate list, in its order.
std::span<const QStringView> BaudRates();

// The name the user knows a field by: the panel's label without its colon, as
// the field table (kReplyTags) gives it; empty for a field without one.
QString FieldLabel(Field field);

}  // namespace tidewell
