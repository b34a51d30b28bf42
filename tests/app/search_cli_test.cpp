// kestrow search and kestrow update-table on a program folder.
#include <gtest/gtest.h>

#include "fixtures/local_http_server.h"
#include "fixtures/run_program.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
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

// Takes one folder through three states in order: no address set, an address the server answers
// with 404, and a working one. The packed table is read before the first run so that the failed
// download can be compared with it.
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
    // A failed download must leave the old table as it was, byte for byte.
    EXPECT_EQ(test::readFile(app + "/bin/xzb.zip"), shipped);

    settings::writeSetting(ini, "url", server.url("/xzb.zip"));
    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "update-table"});
    EXPECT_EQ(r.out, "下载更新完成\n");
    EXPECT_EQ(r.exitCode, 0);
    // A new process reads the table, so the update has to be on disk by now. NEW1 has no
    // introduction, and its output therefore lacks the 简介 line.
    r = test::runProgram({test::kestrowExe(), "--program-folder", app, "search", "NEW"});
    EXPECT_EQ(r.out, "\n游戏ID：NEW1\n游戏名称：新\n");
}

}  // namespace
}  // namespace kestrow::app
