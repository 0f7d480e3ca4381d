#include "Edition.h"

namespace sms {

namespace {

#if defined(SMSCLIENT_EDITION_LARKSPUR)

constexpr EditionDescriptor kEdition{u"Larkspur例子程序(V2.0)", u"Larkspur例子程序(V2.0)", u"larkspur", u"2.0"};

constexpr SubCodeText kFailureSubCodes[] = {
    {u'0', u"短信内容太长！"},
    {u'1', u"模块报告短信发送失败！"},
    {u'2', u"短信发送无响应，已超时！"},
    {u'3', u"上一条短信正在发送中，请稍后再发！"},
};

#elif defined(SMSCLIENT_EDITION_CORVID)

constexpr EditionDescriptor kEdition{u"Corvid例子程序(V1.0)", u"Corvid例子程序(V1.0)", u"corvid", u"1.0"};

constexpr SubCodeText kFailureSubCodes[] = {
    {u'0', u"短信内容太长！"},
    {u'1', u"模块报告短信发送失败！"},
};

#endif

}  // namespace

const EditionDescriptor& edition() { return kEdition; }

std::span<const SubCodeText> failureSubCodes() { return kFailureSubCodes; }

}  // namespace sms
