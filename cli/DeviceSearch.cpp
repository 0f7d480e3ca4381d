#include <cli/DeviceSearch.h>

#include <cli/Console.h>
#include <cli/Progress.h>
#include <protocol/config/Reply.h>

namespace ncctl {

std::optional<ExitStatus> openSession(ConfigSession& session)
{
    if (const auto failure = session.open()) {
        err(Texts::tr("无法打开UDP端口：%1").arg(*failure));
        return kLocalNetwork;
    }
    return std::nullopt;
}

SearchResult searchAll(ConfigSession& session, int timeoutMs, std::function<bool(const SearchResult&)> complete)
{
    const Progress progress(Texts::tr("搜寻设备中…"), timeoutMs);
    return session.search(tidewell::kSearchEveryDevice.toString(), timeoutMs, false, std::move(complete));
}

std::optional<ExitStatus> queryNotSent(const SearchResult& result)
{
    if (!result.sendFailure)
        return std::nullopt;
    err(Texts::tr("无法发送查询：%1").arg(*result.sendFailure));
    return kLocalNetwork;
}

void reportUnreadable(const SearchResult& result)
{
    for (const QString& entry : result.unreadable)
        err(Texts::tr("无法读取的应答：%1").arg(entry));
    for (const QString& address : result.shared)
        err(Texts::tr("注意：不止一台设备使用地址%1，只列出最后应答的一台。").arg(address));
}

DeviceRead readDevice(ConfigSession& session, const QString& address, int timeoutMs)
{
    SearchResult result;
    {
        const Progress progress(Texts::tr("搜寻%1中…").arg(address), timeoutMs);
        result = session.search(address, timeoutMs, true);
    }
    if (const auto stop = queryNotSent(result))
        return {std::nullopt, *stop};
    reportUnreadable(result);
    for (const Device& d : result.devices) {
        if (d.address == address)
            return {d, kDone};
    }
    err(Texts::tr("设备%1没有应答。").arg(address));
    return {std::nullopt, kFailed};
}

}  // namespace ncctl
