// The Windows downloader (WinHTTP) against a server on 127.0.0.1: what a
// failure says, a limit on silence rather than on the whole download, and a
// file that takes its name only when whole. (The Linux program downloads
// with Qt; the search window's tests try that one.)
#include <gtest/gtest.h>

#ifdef _WIN32
#include <algorithm>

#include "fixtures/local_http_server.h"
#include "fixtures/temp_dir.h"
#include "fixtures/zip_builder.h"
#include "platform/win32_downloader.h"
#include "services/fs.h"

namespace kestrow::platform {
namespace {

TEST(Win32DownloaderTest, SaysWhyAndWritesOnlyWholeFiles) {
    test::TempDir dir;
    test::LocalHttpServer server;
    ASSERT_TRUE(server.running());
    const std::string body = test::randomBytes(200000, 4);
    server.set("/good.zip", {200, body});
    server.set("/error.zip", {500, body});
    server.set("/silent.zip", {200, "", true});
    server.set("/long.zip", {200, body + "x"});
    server.set("/long-unsaid.zip", {200, body + "x", false, 0, 0, true});
    // About 2 s in all, a piece every 100 ms: never 400 ms of silence.
    server.set("/slow.zip", {200, body, false, static_cast<int>(body.size() / 20), 100});

    struct Case {
        std::string url;
        std::string error;  // "" for a download that goes through
    };
    const Case cases[] = {
        {server.url("/good.zip"), ""},
        {server.url("/slow.zip"), ""},
        {server.url("/missing.zip"), "服务器回应 404"},
        {server.url("/error.zip"), "服务器回应 500"},
        {server.url("/silent.zip"), "连续 1 秒没有收到数据"},
        {"ftp://127.0.0.1/x.zip", "下载地址无效：ftp://127.0.0.1/x.zip"},
        {"not an address", "下载地址无效：not an address"},
        // One byte over the limit, said beforehand or not.
        {server.url("/long.zip"), "表格过大（超过 200000 字节）"},
        {server.url("/long-unsaid.zip"), "表格过大（超过 200000 字节）"},
    };
    Win32Downloader downloader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string file = dir / "下载/xzb1.zip";
        fs::removeTree(dir / "下载");
        fs::makeDirs(dir / "下载");
        const bool ok = downloader.download(c.url, file, 400, body.size());
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(downloader.lastError(), c.error);
        if (ok)
            EXPECT_EQ(test::readFile(file), body);
        else
            EXPECT_TRUE(fs::listNames(dir / "下载").empty());
    }
}

}  // namespace
}  // namespace kestrow::platform
#endif
