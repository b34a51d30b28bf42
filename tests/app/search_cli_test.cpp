// kestrow search and kestrow update-table on a program folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "fixtures/local_http_server.h"
#include "fixtures/run_program.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/settings.h"

namespace kestrow::app {
namespace {

// Runs search three times on one program folder. One word prints the matching entry, no word lists
// the whole table, and a second word is a usage error that exits with 2 and prints nothing on
// stdout.
TEST(SearchCommandTest, PrintsTheResultsOfTheShippedTable) {
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    auto r = test::runProgram({test::kestrowExe(), "--program-folder", app, "search", "铁匠"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "\n游戏ID：PCSG90004\n游戏名称：铁匠物语\n简介：在小镇铁匠铺打造武器，帮助路过的冒险"
              "者。\n");
    // The table lives packed in bin/xzb.zip, so a search must not leave its unpacked text beside
    // it.
    EXPECT_FALSE(fs::exists(app + "/bin/xzb.txt"));

    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "search"});
    EXPECT_EQ(r.exitCode, 0);
    std::size_t entries = 0;
    // find returns the start of a hit, and ++at moves one byte past it. Without that step the next
    // find would return the same hit and the loop would not end.
    for (std::size_t at = 0; (at = r.out.find("游戏ID：", at)) != std::string::npos; ++at)
        ++entries;
    EXPECT_EQ(entries, 8u);

    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "search", "a", "b"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
}

// True when password gets past the traditional ZIP encryption's check of
// the first entry of zip: its 12-byte header decrypts to the check byte
// (the high byte of the modification time when a data descriptor follows,
// else of the CRC). A wrong password gets past it for one table in 256; the
// table is encrypted afresh at each build, so the test picks a password
// this table refuses.
bool passesCheckByte(const std::string& zip, const std::string& password) {
    auto crc = [](std::uint32_t c, std::uint8_t b) {
        c ^= b;
        for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        return c;
    };
    std::uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
    auto update = [&](std::uint8_t b) {
        k0 = crc(k0, b);
        k1 = (k1 + (k0 & 0xFFu)) * 134775813u + 1u;
        k2 = crc(k2, static_cast<std::uint8_t>(k1 >> 24));
    };
    for (char c : password) update(static_cast<std::uint8_t>(c));
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(zip.at(i)); };
    const std::size_t header = 30 + (at(26) | at(27) << 8) + (at(28) | at(29) << 8);
    std::uint8_t last = 0;
    for (std::size_t i = 0; i < 12; ++i) {
        const std::uint32_t t = (k2 | 2u) & 0xFFFFu;
        last = static_cast<std::uint8_t>(at(header + i) ^ ((t * (t ^ 1u)) >> 8));
        update(last);
    }
    const bool descriptor = (at(6) & 0x08u) != 0;
    return last == (descriptor ? at(11) : at(17));
}

// A table that cannot be read is not "nothing found": the command says why
// on standard error, prints no results and exits with 1.
TEST(SearchCommandTest, ATableThatCannotBeReadIsSaid) {
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    const std::string table = app + "/bin/xzb.zip";
    const std::string shipped = test::readFile(table);
    const std::string shown = platform::displayPath(table);
    ASSERT_TRUE(passesCheckByte(shipped, "kvr480317"));
    std::string wrong = "wrong";
    while (passesCheckByte(shipped, wrong)) wrong += "!";
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string said;
    };
    const Case cases[] = {
        {"missing", [&] { fs::removeFile(table); }, "kestrow search: 找不到表格 " + shown},
        {"damaged", [&] { dir.write("app/bin/xzb.zip", shipped.substr(0, shipped.size() / 2)); },
         "kestrow search: 表格损坏：" + shown + "："},
        {"not an archive", [&] { dir.write("app/bin/xzb.zip", "<html>moved</html>"); },
         "kestrow search: 表格损坏：" + shown + "："},
        {"without its text",
         [&] {
             test::writeZip(table, {{"readme.txt", "x"}}, "kvr480317");
         },
         "kestrow search: 表格损坏：" + shown + " 中没有 xzb.txt"},
        {"another password",
         [&] { settings::writeSetting(app + "/bin/Ver6.ini", "password", wrong); },
         "kestrow search: 密码不对：" + shown + " 无法用 bin/Ver6.ini 中的密码（password=）打开"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("app/bin/xzb.zip", shipped);
        settings::writeSetting(app + "/bin/Ver6.ini", "password", "");
        c.spoil();
        auto r = test::runProgram({test::kestrowExe(), "--program-folder", app, "search", "铁匠"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(app + "/bin/xzb.txt"));
    }
}

TEST(SearchCommandTest, UpdateTablePrintsTheOutcome) {
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    const std::string ini = app + "/bin/Ver6.ini";
    const std::string shipped = test::readFile(app + "/bin/xzb.zip");

    auto r = test::runProgram({test::kestrowExe(), "--program-folder", app, "update-table"});
    EXPECT_EQ(r.out, "下载更新失败：bin/Ver6.ini 中没有设置下载地址（url=）\n");
    EXPECT_EQ(r.exitCode, 1);

    test::LocalHttpServer server;
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(
        test::writeZip(dir / "new.zip", {{"xzb.txt", test::tableText({"NEW1=新"})}}, "kvr480317"));
    server.set("/xzb.zip", {200, test::readFile(dir / "new.zip")});
    settings::writeSetting(ini, "url", server.url("/missing.zip"));
    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "update-table"});
    EXPECT_EQ(r.out, "下载更新失败：服务器回应 404\n");
    EXPECT_EQ(test::readFile(app + "/bin/xzb.zip"), shipped);

    // A body past the table's limit, its length not said beforehand: refused,
    // the old table stays, nothing is left in bin.
    const auto binBefore = fs::listNames(app + "/bin");
    server.set("/huge.zip",
               {200, std::string((std::size_t{64} << 20) + 1, 'z'), false, 0, 0, true});
    settings::writeSetting(ini, "url", server.url("/huge.zip"));
    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "update-table"});
    EXPECT_EQ(r.out, "下载更新失败：表格过大（超过 64 MB）\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(test::readFile(app + "/bin/xzb.zip"), shipped);
    EXPECT_EQ(fs::listNames(app + "/bin"), binBefore);

    settings::writeSetting(ini, "url", server.url("/xzb.zip"));
    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "update-table"});
    EXPECT_EQ(r.out, "下载更新完成\n");
    EXPECT_EQ(r.exitCode, 0);
    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "search", "NEW"});
    EXPECT_EQ(r.out, "\n游戏ID：NEW1\n游戏名称：新\n");
}

}  // namespace
}  // namespace kestrow::app
