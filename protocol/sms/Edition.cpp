#include <protocol/sms/Edition.h>

namespace sms {

namespace {

#if defined(SMSCLIENT_EDITION_LARKSPUR) || defined(SMSCLIENT_EDITION_RUNTIME)

constexpr EditionDescriptor kLarkspur{u"Larkspur例子程序(V2.0)", u"Larkspur例子程序(V2.0)", u"larkspur", u"2.0"};

constexpr SubCodeText kLarkspurSubCodes[] = {
    {u'0', u"短信内容太长！"},
    {u'1', u"模块报告短信发送失败！"},
    {u'2', u"短信发送无响应，已超时！"},
    {u'3', u"上一条短信正在发送中，请稍后再发！"},
};

#endif
#if defined(SMSCLIENT_EDITION_CORVID) || defined(SMSCLIENT_EDITION_RUNTIME)

constexpr EditionDescriptor kCorvid{u"Corvid例子程序(V1.0)", u"Corvid例子程序(V1.0)", u"corvid", u"1.0"};

constexpr SubCodeText kCorvidSubCodes[] = {
    {u'0', u"短信内容太长！"},
    {u'1', u"模块报告短信发送失败！"},
};

#endif

}  // namespace

#if defined(SMSCLIENT_EDITION_RUNTIME)

const EditionDescriptor& edition(Edition which) { return which == Edition::V1 ? kCorvid : kLarkspur; }

std::span<const SubCodeText> failureSubCodes(Edition which)
{
    if (which == Edition::V1)
        return kCorvidSubCodes;
    return kLarkspurSubCodes;
}

#elif defined(SMSCLIENT_EDITION_LARKSPUR)

const EditionDescriptor& edition() { return kLarkspur; }

std::span<const SubCodeText> failureSubCodes() { return kLarkspurSubCodes; }

#else

const EditionDescriptor& edition() { return kCorvid; }

std::span<const SubCodeText> failureSubCodes() { return kCorvidSubCodes; }

#endif

}  // namespace sms
