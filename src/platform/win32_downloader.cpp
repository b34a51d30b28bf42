#include "platform/win32_downloader.h"

#include <windows.h>
// clang-format off
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/path_rules.h"
#include "platform/win32_text.h"

namespace kestrow::platform {

namespace {

// WinHTTP handles are void pointers, so unique_ptr<void> can hold them. Locals are destroyed in
// reverse order, which closes the request before its connection and the connection before the
// session, on every return.
struct CloseInternet {
    void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

}  // namespace

bool Win32Downloader::download(const std::string& url, const std::string& file, int timeoutMs,
                               std::uint64_t maxBytes) {
    error_.clear();
    const std::wstring wurl = win32::wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wurl.empty() || !::WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0) {
        error_ = "下载地址无效：" + url;
        return false;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // The limit is on silence: every wait for the server (to connect, to
    // answer, for the next bytes) may last timeoutMs, however long the
    // download takes in all.
    auto failed = [&] {
        const DWORD e = ::GetLastError();
        // Wine's WinHTTP gives the socket's own time-out code.
        if (e == ERROR_WINHTTP_TIMEOUT || e == WSAETIMEDOUT)
            error_ = "连续 " + std::to_string((timeoutMs + 999) / 1000) + " 秒没有收到数据";
        else if (e == ERROR_WINHTTP_NAME_NOT_RESOLVED)
            error_ = "找不到服务器 " + win32::narrow(host);
        else if (e == ERROR_WINHTTP_CANNOT_CONNECT || e == ERROR_WINHTTP_CONNECTION_ERROR)
            error_ = "无法连接到服务器 " + win32::narrow(host);
        else if (e == ERROR_WINHTTP_SECURE_FAILURE)
            error_ = "无法建立安全连接（证书无效）";
        else
            error_ = "下载出错（系统错误 " + std::to_string(e) + "）";
        return false;
    };
    Internet session(::WinHttpOpen(L"Kestrow", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failed();
    ::WinHttpSetTimeouts(session.get(), timeoutMs, timeoutMs, timeoutMs, timeoutMs);
    Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failed();
    Internet request(
        ::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES,
                             parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failed();
    // The wait for the answer's headers has a limit of its own, which not
    // every WinHTTP takes from the receive limit above.
    DWORD answerWait = static_cast<DWORD>(timeoutMs);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerWait,
                       sizeof answerWait);
    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr))
        return failed();
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX))
        return failed();
    if (status >= 300) {
        error_ = "服务器回应 " + std::to_string(status);
        return false;
    }
    // The body goes to a work file beside the file as it comes, never
    // more than one piece of it in memory; the work file takes the file's
    // name only when the whole body is there.
    std::string work = file + ".XXXXXX";
    const int fd = files::createTemp(work);
    if (fd < 0) {
        error_ = "无法写入 " + platform::displayPath(file);
        return false;
    }
    auto discard = [&](bool result) {
        files::close(fd);
        files::removeFile(work);
        return result;
    };
    std::vector<char> piece(std::size_t{64} << 10);
    std::uint64_t total = 0;
    for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.get(), &available)) return discard(failed());
        if (available == 0) break;
        const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(piece.size()));
        DWORD got = 0;
        if (!::WinHttpReadData(request.get(), piece.data(), wanted, &got)) return discard(failed());
        total += got;
        if (total > maxBytes) {
            error_ = tooLargeText(maxBytes);
            return discard(false);
        }
        if (!files::writeAll(fd, piece.data(), got)) {
            error_ = "无法写入 " + platform::displayPath(file);
            return discard(false);
        }
    }
    const bool written = files::sync(fd);
    if (!files::close(fd) || !written || !files::rename(work, file)) {
        error_ = "无法写入 " + platform::displayPath(file);
        files::removeFile(work);
        return false;
    }
    return true;
}

}  // namespace kestrow::platform
