// The scanner window's logic: the scan with its list, hits, count and status,
// background deletion, the list tidying, the text of a clicked entry and the
// two delete buttons.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/fake_platform.h"
#include "fixtures/special_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vpk_builder.h"
#include "scan/scanner.h"
#include "services/fs.h"

namespace kestrow::scan {
namespace {

class FakeView : public ScannerView {
public:
    MemoryEntryList entries;
    bool autoDel = false;
    std::string folder, status, currentFile, count;
    std::vector<std::string> statuses, counts;
    std::function<void()> onCount;  // runs after each module is counted

    EntryList& list() override { return entries; }
    bool autoDelete() override { return autoDel; }
    void setFolder(const std::string& t) override { folder = t; }
    void setStatus(const std::string& t) override {
        status = t;
        statuses.push_back(t);
    }
    void setCurrentFile(const std::string& t) override { currentFile = t; }
    void setScannedCount(const std::string& t) override {
        count = t;
        counts.push_back(t);
        if (onCount) onCount();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : entries.entries) out.push_back(e.text);
        return out;
    }
};

const std::string kLabel1 = "nid 902147284";
const std::string kLabel2 = "_vshIoMount: 1012018229";
const std::string kLabel3 = "vshIoUmount: 901523116";

class ScannerTest : public ::testing::Test, protected test::FakePlatform {
protected:
    test::TempDir dir;
    FakeView view;
    Scanner scanner{platform, view};
    std::string root = dir.mkdir("game");

    // A module with the given patterns (indexes into the table) at even offsets.
    std::string module(const std::string& rel, std::vector<int> patterns, std::size_t odd = 0) {
        std::vector<std::pair<std::size_t, std::string>> at;
        std::size_t offset = 256 + odd;
        for (int p : patterns) {
            at.push_back({offset, test::kNidBytes[p]});
            offset += 64;
        }
        return dir.write("game/" + rel, test::moduleBytes(1024, at));
    }

    void scan() {
        dialogs.setNextDirectory(root);
        scanner.pickAndScan();
    }
};

// A module in a linked folder is scanned; a link back up the tree neither
// traps the scan nor counts a module twice.
TEST_F(ScannerTest, LinkedFoldersAreScannedOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links, which MinGW's library cannot make on Windows";
#else
    dir.write("elsewhere/eboot.bin", test::moduleBytes(1024, {{256, test::kNidBytes[0]}}));
    module("sub/clean.suprx", {});
    namespace stdfs = std::filesystem;
    stdfs::create_directory_symlink(fs::toPath(dir / "elsewhere"), fs::toPath(root + "/linked"));
    stdfs::create_directory_symlink(fs::toPath(root), fs::toPath(root + "/sub/up"));
    scan();
    EXPECT_EQ(view.count, "2");
    EXPECT_EQ(view.texts(), std::vector<std::string>{root + "/linked/eboot.bin"});
#endif
}

TEST_F(ScannerTest, ScanListsModulesWithHitsOnceAndRecordsEveryHit) {
    std::string all = module("eboot.bin", {2, 0, 1});  // any order in the file
    module("sub/plugin.suprx", {1}, 1);                // odd offset: no hit
    std::string deep = module("sub/a/b/c/NOTASUPRX", {0});
    dir.write("game/readme.txt", test::moduleBytes(64, {{0, test::kNidBytes[0]}}));
    view.count = "old";
    scan();
    EXPECT_EQ(view.folder, root);
    EXPECT_EQ(view.texts(), (std::vector<std::string>{all, deep}));
    EXPECT_EQ(scanner.scanHits(), "\r\n" + all + "=" + kLabel1 + "\r\n" + all + "=" + kLabel2 +
                                      "\r\n" + all + "=" + kLabel3 + "\r\n" + deep + "=" + kLabel1);
    EXPECT_EQ(scanner.scannedCount(), 3);
    EXPECT_EQ(view.counts, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(view.statuses, (std::vector<std::string>{"扫描中", ""}));
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"扫描完成"});
    EXPECT_TRUE(fs::isFile(all));

    EXPECT_EQ(scanner.clicked(0),
              all + "包含以下nid\r\n" + kLabel1 + "\r\n" + kLabel2 + "\r\n" + kLabel3);
    EXPECT_EQ(scanner.clicked(1), deep + "包含以下nid\r\n" + kLabel1);
    EXPECT_EQ(scanner.clicked(-1), "包含以下nid");
}

TEST_F(ScannerTest, AFolderWithoutModulesLeavesTheCountBoxAlone) {
    dir.write("game/data.bin", test::kNidBytes[0]);
    view.entries.add("from an earlier scan");
    view.count = "7";
    scan();
    EXPECT_TRUE(view.texts().empty());
    EXPECT_EQ(view.count, "7");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"扫描完成"});
}

TEST_F(ScannerTest, CancelledPickChangesNothing) {
    view.entries.add("kept");
    view.folder = "before";
    dialogs.setNextDirectory(std::nullopt);
    scanner.pickAndScan();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"您没有选择任何有效目录!"});
    EXPECT_EQ(view.texts(), std::vector<std::string>{"kept"});
    EXPECT_EQ(view.folder, "before");
    EXPECT_TRUE(view.statuses.empty());
}

TEST_F(ScannerTest, BackgroundDeletionRemovesModulesWithHitsFromTheModuleOn) {
    std::string a = module("a/eboot.bin", {0});
    std::string clean = module("b/eboot.bin", {});
    std::string c = module("c/eboot.bin", {1, 2});
    view.autoDel = true;
    scan();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(fs::isFile(clean));
    EXPECT_TRUE(view.texts().empty());
    EXPECT_EQ(scanner.scanHits(), "");
    EXPECT_EQ(view.count, "3");

    // Ticked during a scan, it applies to the modules tested after that. A
    // folder's files come before its subfolders, so "top" is tested first.
    fs::removeTree(root);
    std::string top = module("top.suprx", {0});
    std::string below = module("sub/eboot.bin", {0});
    view.autoDel = false;
    view.onCount = [&] { view.autoDel = true; };
    scan();
    EXPECT_TRUE(fs::isFile(top));
    EXPECT_FALSE(fs::exists(below));
    EXPECT_EQ(view.texts(), std::vector<std::string>{top});
}

TEST_F(ScannerTest, ModulesThatCannotBeReadAreCountedAndNeverDeleted) {
#ifdef _WIN32
    // A module held open by another opener that shares nothing.
    dir.write("game/eboot.bin", "");
    test::HeldFile held(root + "/eboot.bin");
    ASSERT_TRUE(held.held());
#else
    std::filesystem::create_symlink(fs::toPath(dir / "nowhere"), fs::toPath(root + "/eboot.bin"));
#endif
    module("tiny.suprx", {});
    dir.write("game/short.suprx", "\xD4\xAC");
    view.autoDel = true;
    scan();
    EXPECT_EQ(view.count, "3");
    EXPECT_TRUE(fs::exists(root + "/eboot.bin"));
    EXPECT_TRUE(view.texts().empty());
}

TEST_F(ScannerTest, TidyingKeepsTheFirstOfEqualEntries) {
    MemoryEntryList list;
    for (const char* t : {"a", "b", "a", "c", "b", "a"}) list.add(t);
    list.entries[0].checked = true;
    list.entries[4].checked = true;
    tidyList(list);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.text(0), "a");
    EXPECT_TRUE(list.isChecked(0));
    EXPECT_EQ(list.text(1), "b");
    EXPECT_FALSE(list.isChecked(1));
    EXPECT_EQ(list.text(2), "c");
}

TEST_F(ScannerTest, ClickTextTakesOnlyTheClickedModulesLines) {
    // One module's path ends another's: only the lines of the clicked module count.
    MemoryEntryList list;
    list.add("/s/a/eboot.bin");
    const std::string hits = "\r\n/s/x/s/a/eboot.bin=" + kLabel1 + "\r\n/s/a/eboot.bin=" + kLabel3;
    EXPECT_EQ(clickText(list, 0, hits), "/s/a/eboot.bin包含以下nid\r\n" + kLabel3);
    EXPECT_EQ(clickText(list, 0, ""), "/s/a/eboot.bin包含以下nid");
}

TEST_F(ScannerTest, DeleteTickedDeletesExactlyTheTickedEntriesFiles) {
    std::string a = module("a/eboot.bin", {0});
    std::string b = module("b/eboot.bin", {0});
    std::string c = module("c/eboot.bin", {0});
    scan();
    ASSERT_EQ(view.texts().size(), 3u);
    std::string hits = scanner.scanHits();
    std::string first = view.texts()[0], second = view.texts()[1], third = view.texts()[2];
    view.entries.entries[0].checked = true;
    view.entries.entries[2].checked = true;
    fs::removeFile(third);  // already gone: its entry goes all the same
    scanner.deleteTicked();
    EXPECT_EQ(view.texts(), std::vector<std::string>{second});
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::isFile(second));
    EXPECT_EQ(scanner.scanHits(), hits);

    scanner.deleteTicked();  // nothing ticked: nothing happens
    EXPECT_EQ(view.texts(), std::vector<std::string>{second});
}

TEST_F(ScannerTest, DeleteAllDeletesEveryListedFile) {
    std::string a = module("a/eboot.bin", {0});
    std::string b = module("b/eboot.bin", {1});
    std::string clean = module("c/eboot.bin", {});
    scan();
    scanner.deleteAll();
    EXPECT_TRUE(view.texts().empty());
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::isFile(clean));
    scanner.deleteAll();  // an empty list: nothing
    EXPECT_TRUE(fs::isFile(clean));
}

TEST_F(ScannerTest, TheWindowStaysLiveDuringAScanButASecondScanIsRefused) {
    std::string a = module("a/eboot.bin", {0});
    std::string b = module("b/eboot.bin", {0});
    int events = 0;
    bool emptied = false;
    pump.onEvents = [&] {
        ++events;
        scanner.pickAndScan();  // refused: no folder dialog
        // The user presses "删除所有项" once the first hit is listed.
        if (!emptied && view.entries.count() == 1) {
            emptied = true;
            scanner.deleteAll();
        }
    };
    scan();
    EXPECT_GT(events, 0);
    EXPECT_EQ(dialogs.shown.size(), 2u);  // the one folder dialog and "扫描完成"
    // The first module listed was deleted; the scan went on and listed the second.
    ASSERT_EQ(view.texts().size(), 1u);
    EXPECT_TRUE(fs::isFile(view.texts()[0]));
    EXPECT_EQ(fs::exists(a) + fs::exists(b), 1);
    EXPECT_FALSE(scanner.running());
}

}  // namespace
}  // namespace kestrow::scan
