// kestrow search and kestrow update-table on a program folder.
#include <gtest/gtest.h>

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

TEST(SearchCommandTest, PrintsTheResultsOfTheShippedTable) {
    test::TempDir dir;
    std::string app = test::makeProgramFolder(dir / "app");
    auto r = test::runProgram({test::kestrowExe(), "--program-folder", app, "search", "铁匠"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "\n游戏ID：PCSG90004\n游戏名称：铁匠物语\n简介：在小镇铁匠铺打造武器，帮助路过的冒险"
              "者。\n");
    EXPECT_FALSE(fs::exists(app + "/bin/xzb.txt"));

    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "search"});
    EXPECT_EQ(r.exitCode, 0);
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = r.out.find("游戏ID：", at)) != std::string::npos; ++at)
        ++entries;
    EXPECT_EQ(entries, 8u);

    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "search", "a", "b"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
}

// A table that cannot be read is not "nothing found": the command says why
// on standard error, prints no results and exits with 1.
TEST(SearchCommandTest, ATableThatCannotBeReadIsSaid) {
    test::TempDir dir;
    const std::string app = test::makeProgramFolder(dir / "app");
    const std::string table = app + "/bin/xzb.zip";
    const std::string shipped = test::readFile(table);
    const std::string shown = platform::displayPath(table);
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
         [&] { settings::writeSetting(app + "/bin/Ver6.ini", "password", "wrong"); },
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
