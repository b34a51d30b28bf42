// The preview tells what the batch then does: for each batch of a table, the
// plan is made, the batch is run with the same options, and every planned
// row is held against what became of its package.
#include <sys/stat.h>

#include "check/package_check.h"
#include "conversion_harness.h"
#include "convert/preview.h"
#include "fixtures/rar_writer.h"
#include "fixtures/zip_forge.h"
#include "platform/path_rules.h"
#include "services/igb.h"
#include "services/sfo.h"
#include "services/text_util.h"

namespace kestrow::convert::test {
namespace {

// A case gives only files and options, not expected results: the plan itself says what to expect,
// and the batch is held against it.
struct PreviewCase {
    const char* name;
    // Returns void because some cases use ASSERT_ macros, which leave the function with a plain
    // return.
    std::function<void(ConversionHarness&)> setUp;  // files and options
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.name; }

const std::vector<PreviewCase>& previewCases() {
    static const std::vector<PreviewCase> cases = {
        {"NewAndReplace",
         [](ConversionHarness& h) {
             writeZip(h.src + "/A.vpk", entriesOf(gameFiles("PCSE00001")));
             writeZip(h.src + "/B.vpk", entriesOf(gameFiles("PCSE00002")));
             h.dir.write("save/B/B/old.bin", "from an earlier run");
         }},
        {"TitleIdNamesAndTheirClash",
         [](ConversionHarness& h) {
             h.view.opt.titleIdNames = true;
             writeZip(h.src + "/A.vpk", entriesOf(gameFiles("PCSE00001")));
             h.dir.mkdir("src/sub");
             writeZip(h.src + "/sub/SAME.vpk", entriesOf(gameFiles("PCSE00001")));
             writeZip(h.src + "/C.vpk", entriesOf(gameFiles("PCSE00003")));
             h.dir.write("save/PCSE00003/PCSE00003/old.bin", "from an earlier run");
         }},
        // The batch converts no package into a folder an earlier one of it
        // holds: the games would mix, or the earlier one would be replaced.
        {"OneNameInTwoFolders",
         [](ConversionHarness& h) {
             h.dir.mkdir("src/x");
             h.dir.mkdir("src/y");
             writeZip(h.src + "/x/GAME.vpk", entriesOf(gameFiles("PCSE00001")));
             writeZip(h.src + "/y/game.vpk", entriesOf(gameFiles("PCSE00002")));
         }},
        {"ANameThatIsAnEarlierGamesTitleId",
         [](ConversionHarness& h) {
             h.view.opt.titleIdNames = true;
             h.view.opt.moveOut = true;
             writeZip(h.src + "/A.vpk", entriesOf(gameFiles("PCSE00001")));
             writeZip(h.src + "/PCSE00001.vpk", entriesOf(gameFiles("PCSE00002")));
         }},
        {"ATitleIdFolderAnEarlierGameKeptItsNameIn",
         [](ConversionHarness& h) {
             h.view.opt.titleIdNames = true;
             writeZip(h.src + "/A.vpk", entriesOf(gameFiles("PCSE00001")));
             // Its TITLE_ID is A's: it keeps its name, PCSE00003...
             writeZip(h.src + "/PCSE00003.vpk", entriesOf(gameFiles("PCSE00001")));
             // ...which Z's TITLE_ID would rename Z into.
             writeZip(h.src + "/Z.vpk", entriesOf(gameFiles("PCSE00003")));
         }},
        {"DamagedAndUnnamable",
         [](ConversionHarness& h) {
             writeZip(h.src + "/GOOD.vpk", entriesOf(gameFiles("PCSE00001")));
             const std::string whole = zipBytes(entriesOf(gameFiles("PCSE00002")));
             h.dir.write("src/CUT.vpk", whole.substr(0, whole.size() / 2));
             h.dir.write("src/.vpk", zipBytes(entriesOf(gameFiles("PCSE00003"))));
             writeZip(h.src + "/EMPTY.vpk", {});
             Files noSfo = gameFiles("PCSE00004");
             noSfo["sce_sys/param.sfo"] = "";
             writeZip(h.src + "/BLANKSFO.vpk", entriesOf(noSfo));
#ifndef _WIN32  // Windows has no FIFOs
             ASSERT_EQ(::mkfifo((h.src + "/PIPE.vpk").c_str(), 0600), 0);
#endif
         }},
        {"ArchivesOfEveryLayout",
         [](ConversionHarness& h) {
             h.view.opt.archives = true;
             writeZip(h.src + "/TOP.zip", entriesOf(gameFiles("PCSE00001")));
             writeZip(h.src + "/NESTED.zip", entriesOf(gameFiles("PCSE00002"), "wrap/GAME/"));
             writeZip(h.src + "/NOGAME.zip", {{"readme.txt", "no game here"}});
             h.dir.write("src/SET.part2.rar", "a later volume without its first");
             std::vector<RarEntry> rar;
             for (const auto& [name, bytes] : gameFiles("PCSE00004"))
                 rar.push_back({"top/" + name, bytes});
             const auto volumes = makeRar5Volumes(rar, 1500);
             ASSERT_GT(volumes.size(), 1u);
             for (std::size_t i = 0; i < volumes.size(); ++i)
                 h.dir.write("src/VOLS.part" + std::to_string(i + 1) + ".rar", volumes[i]);
             writeZip(h.src + "/ALSO.vpk", entriesOf(gameFiles("PCSE00003")));
         }},
        // Entries smuggled in under names that are paths elsewhere, a set
        // cut between entries, entries that overlap: the batch refuses each
        // package at its extraction, as the preview says.
        {"HostileEntries",
         [](ConversionHarness& h) {
             h.view.opt.archives = true;
             h.view.opt.moveOut = true;
             writeZip(h.src + "/GOOD.vpk", entriesOf(gameFiles("PCSE00001")));
             auto with = [](const std::string& name) {
                 std::vector<ForgeEntry> entries;
                 for (const auto& [p, b] : gameFiles("PCSE00002")) entries.push_back({p, b});
                 entries.push_back({name, "evil"});
                 return forgeZip(entries).bytes;
             };
             h.dir.write("src/ROOTED.vpk", with("/eboot.bin"));
             h.dir.write("src/ZERO.vpk", with(std::string("eboot.bin\0.txt", 14)));
             h.dir.write("src/TWICE.vpk", with("sce_sys/param.sfo"));
             h.dir.write("src/DRIVE.zip", with("C:\\x"));
             std::vector<RarEntry> rar;
             for (const auto& [name, bytes] : gameFiles("PCSE00003")) rar.push_back({name, bytes});
             const std::string whole = makeRar5(rar);
             h.dir.write("src/CUT.rar", whole.substr(0, whole.size() - 8));
         }},
        {"MovedOutWhenWhole",
         [](ConversionHarness& h) {
             h.view.opt.moveOut = true;
             writeZip(h.src + "/A.vpk", entriesOf(gameFiles("PCSE00001")));
             h.dir.write("src/BROKEN.vpk", "this is no archive");
         }},
    };
    return cases;
}

class PreviewTest : public ::testing::TestWithParam<PreviewCase> {};

// Null means the driver recorded no outcome for this path, which is what a passed-over package
// must show. Otherwise the pointer is good only while the driver's list stays unchanged.
const FileOutcome* outcomeOf(const ConversionDriver& d, const std::string& path) {
    for (const auto& o : d.outcomes())
        if (o.path == path) return &o;
    return nullptr;
}

bool listedAt(const ConversionDriver& d, const std::string& path, const std::string& step) {
    // Notes do not count: the entry must be a real problem, at the planned step as well as for the
    // planned file.
    for (const auto& p : d.problems())
        if (p.file == path && p.step == step && !p.note) return true;
    return false;
}

TEST_P(PreviewTest, TellsWhatTheBatchThenDoes) {
    ConversionHarness h;
    ASSERT_TRUE(h.setUp(Engine::Libarchive));
    GetParam().setUp(h);
    const auto recordBefore = fs::exists(h.app + platform::kConversionRecord);
    // Taken after the case has written its files and before planning, so any difference afterwards
    // is the preview's doing.
    const auto treeBefore = treeOf(h.dir / "");

    const BatchPlan plan = planBatch(h.view.opt, h.platform);
    ASSERT_EQ(plan.refusal, "");
    // The preview wrote nothing, not even the record.
    EXPECT_EQ(treeOf(h.dir / ""), treeBefore);
    EXPECT_EQ(fs::exists(h.app + platform::kConversionRecord), recordBefore);
    // Has to be recorded before the batch runs, since afterwards the folder of every converted
    // package exists.
    std::map<std::string, bool> existedBefore;
    for (const auto& p : plan.packages) existedBefore[p.folder] = fs::exists(p.folder);

    h.convert();
    const ConversionDriver& d = *h.driver;
    std::set<std::string> planned;
    for (const auto& p : plan.packages) {
        SCOPED_TRACE(p.path + " " + actionWord(p.action) + " " + p.detail);
        planned.insert(p.path);
        const FileOutcome* o = outcomeOf(d, p.path);
        switch (p.action) {
            case PlannedAction::New:
            case PlannedAction::Replace:
            case PlannedAction::Clash:
                // These three actions all end in a converted game; they differ in the state of the
                // folder beforehand and in the rename problem checked after the switch.
                ASSERT_NE(o, nullptr);
                EXPECT_TRUE(o->converted);
                EXPECT_EQ(o->folder, p.folder);
                // The folder holds this game, not a later one's files.
                EXPECT_EQ(text::iGBOrEmpty(
                              sfo::ReadSfoTail(
                                  p.folder + "/" + fs::fileName(p.folder) + "/sce_sys/param.sfo", 3)
                                  .second),
                          o->titleId);
                EXPECT_EQ(o->titleId, p.titleId);
                EXPECT_EQ(o->title, p.title);
                // Works both ways: a replaced folder must have existed, and a new or clashing
                // package must have been given one that did not.
                EXPECT_EQ(p.action == PlannedAction::Replace, existedBefore[p.folder]);
                if (!p.movedTo.empty()) {
                    // The plan names the folder to move into while the outcome names the moved
                    // file, so only the parent can be compared.
                    EXPECT_EQ(fs::parentOf(o->movedTo), p.movedTo);
                }
                break;
            case PlannedAction::Fail:
                // A planned failure is still a package the batch started on, so it has an outcome.
                // One passed over has none and appears only among the problems.
                ASSERT_NE(o, nullptr);
                EXPECT_FALSE(o->converted);
                EXPECT_TRUE(listedAt(d, p.path, p.step));
                break;
            case PlannedAction::PassOver:
                EXPECT_EQ(o, nullptr);
                EXPECT_TRUE(listedAt(d, p.path, p.step));
                break;
        }
        // When folders are named by TITLE_ID, a clash must also be reported at the rename step,
        // even though the package converts.
        if (p.action == PlannedAction::Clash && h.view.opt.titleIdNames) {
            EXPECT_TRUE(std::any_of(d.problems().begin(), d.problems().end(), [&](auto& q) {
                return q.file == p.path && q.step == kRenameStep;
            }));
        }
    }
    // Nothing the batch started on or listed is missing from the plan.
    for (const auto& o : d.outcomes()) EXPECT_TRUE(planned.count(o.path)) << o.path;
    for (const auto& q : d.problems()) EXPECT_TRUE(planned.count(q.file)) << q.file;
}

INSTANTIATE_TEST_SUITE_P(Batches, PreviewTest, ::testing::ValuesIn(previewCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// With either engine the hostile packages fail at their extraction, as
// the preview planned: each stays where it was and leaves nothing in the
// save root; the sound one beside them converts.
TEST(PreviewTest, HostileEntriesArePlannedToFailAndFail) {
    for (const Engine engine : kEngines) {
        SCOPED_TRACE(engineName(engine));
        ConversionHarness h;
        if (!h.setUp(engine)) continue;  // 7zz is not installed
        for (const auto& c : previewCases())
            if (std::string(c.name) == "HostileEntries") c.setUp(h);
        const BatchPlan plan = planBatch(h.view.opt, h.platform);
        ASSERT_EQ(plan.packages.size(), 6u);
        h.convert();
        for (const auto& p : plan.packages) {
            SCOPED_TRACE(p.path);
            const bool good = fs::fileName(p.path) == "GOOD.vpk";
            EXPECT_EQ(p.action, good ? PlannedAction::New : PlannedAction::Fail) << p.detail;
            EXPECT_EQ(fs::isFile(p.path), !good);
            if (good) continue;
            EXPECT_EQ(p.step, kExtractStep);
            // A refused name is graded as the check grades it (a package
            // that cannot be read has no grade of its own).
            if (fs::kindOf(p.path) != "RAR") {
                EXPECT_EQ(gradeText(p), "错误");
            }
            EXPECT_TRUE(listedAt(*h.driver, p.path, kExtractStep));
        }
        EXPECT_EQ(fs::listNames(h.save), std::vector<std::string>{"GOOD"});
    }
}

TEST(PreviewTest, ReadsTitleAndIconAndGradesWithoutExtracting) {
    ConversionHarness h;
    ASSERT_TRUE(h.setUp(Engine::Libarchive));
    Files game = gameFiles("PCSE00001");
    game["sce_sys/icon0.png"] = std::string("\x89PNG\r\n\x1a\n", 8) + "icon bytes";
    writeZip(h.src + "/A.vpk", entriesOf(game));
    writeZip(h.src + "/BAD.vpk", entriesOf(gameFiles("bad id")));
    const BatchPlan plan = planBatch(h.view.opt, h.platform);
    ASSERT_EQ(plan.packages.size(), 2u);
    const auto& a = plan.packages[0].path == h.src + "/A.vpk" ? plan.packages[0] : plan.packages[1];
    const auto& bad = &a == &plan.packages[0] ? plan.packages[1] : plan.packages[0];
    EXPECT_EQ(a.icon0, game["sce_sys/icon0.png"]);
    EXPECT_EQ(a.title, "Some Game");
    EXPECT_EQ(a.category, "游戏");
    EXPECT_EQ(bad.titleId, "bad id");
    EXPECT_EQ(gradeText(bad), "错误");
    EXPECT_EQ(fs::listNames(h.save), std::vector<std::string>{});

    // The columns line up on a terminal, the wide header words counted two.
    const auto lines = planLines(plan);
    ASSERT_EQ(lines.size(), 3u);
    const auto column = [](const std::string& line, const std::string& what) {
        return text::displayWidth(line.substr(0, line.find(what)));
    };
    const std::size_t idColumn = column(lines[0], "TITLE_ID");
    EXPECT_EQ(column(a.path == plan.packages[0].path ? lines[1] : lines[2], "PCSE00001"), idColumn);
    EXPECT_EQ(column(a.path == plan.packages[0].path ? lines[2] : lines[1], "bad id"), idColumn);
    EXPECT_EQ(column(lines[1], platform::displayPath(h.src)),
              column(lines[2], platform::displayPath(h.src)));
    EXPECT_NE(planSummary(plan).find("预览：2 个包：2 个新建"), std::string::npos)
        << planSummary(plan);
}

// The preview grades a package by the health check's own rules, as far as
// they need no data read: for each package of the table both say the same
// grade and the same findings. Where only the data tell (a local header
// that is not what the directory says), the preview cannot know, and says
// so (未校验数据): the health check then finds the error.
TEST(PreviewTest, GradesAsTheHealthCheckDoes) {
    struct Case {
        const char* name;
        std::string file;  // under src
        std::function<std::string()> bytes;
        bool dataOnly = false;  // what is wrong shows only in the data
    };
    const auto without = [](const char* path) {
        Files game = gameFiles("PCSE00001");
        game.erase(path);
        return zipBytes(entriesOf(game));
    };
    const auto withSfo = [](std::string sfo) {
        Files game = gameFiles("PCSE00001");
        game["sce_sys/param.sfo"] = std::move(sfo);
        return zipBytes(entriesOf(game));
    };
    const std::vector<Case> cases = {
        {"Sound", "A.vpk", [] { return zipBytes(entriesOf(gameFiles("PCSE00001"))); }},
        {"NoParamSfo", "B.vpk", [&] { return without("sce_sys/param.sfo"); }},
        {"NoEboot", "C.vpk", [&] { return without("eboot.bin"); }},
        {"ShortTitleId", "D.vpk", [] { return zipBytes(entriesOf(gameFiles("PCSE01"))); }},
        {"EmptyTitle", "E.vpk", [&] { return withSfo(appSfo("PCSE00005", "")); }},
        {"NoParamSfoIndex", "F.vpk", [&] { return withSfo("not a param.sfo at all"); }},
        {"ArchiveWithItsGameInAFolder", "G.zip",
         [] { return zipBytes(entriesOf(gameFiles("PCSE00007"), "Game/")); }},
        {"ArchiveWithoutAGame", "H.zip",
         [] {
             return zipBytes({{"readme.txt", "hello"}});
         }},
        {"BrokenLocalHeader", "I.vpk",
         [] {
             ForgedZip z = forgeZip({{"sce_sys/param.sfo", appSfo("PCSE00009", "Game")},
                                     {"eboot.bin", moduleBytes(4096)}});
             poke32(z.bytes, z.entries[1].local, 0x12345678);  // no local header signature
             return z.bytes;
         },
         true},
    };
    ConversionHarness h;
    ASSERT_TRUE(h.setUp(Engine::Libarchive));
    h.view.opt.archives = true;
    for (const auto& c : cases) h.dir.write("src/" + c.file, c.bytes());
    const BatchPlan plan = planBatch(h.view.opt, h.platform);
    ASSERT_EQ(plan.packages.size(), cases.size());

    // A grade and the findings as each tells them.
    const auto previewed = [](const PlannedPackage& p) {
        std::vector<std::string> texts;
        if (p.action == PlannedAction::Fail)
            texts.push_back(install::shownFinding(
                {install::Grade::Error,
                 p.step == kFindGameStep ? "找不到游戏：" + p.detail : p.detail}));
        for (const auto& f : p.findings) texts.push_back(install::shownFinding(f));
        const std::string grade = p.action == PlannedAction::Fail ? "错误" : gradeText(p);
        return std::make_pair(grade, texts);
    };
    const auto checked = [](const check::Verdict& v) {
        std::vector<std::string> texts;
        for (const auto& e : v.problems)
            texts.push_back(install::shownFinding({install::Grade::Error, e}));
        for (const auto& w : v.warnings)
            texts.push_back(install::shownFinding({install::Grade::Warning, w}));
        for (const auto& n : v.hints)
            texts.push_back(install::shownFinding({install::Grade::Hint, n}));
        const std::string grade = !v.problems.empty()   ? "错误"
                                  : !v.warnings.empty() ? "警告"
                                                        : "正常";
        return std::make_pair(grade, texts);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = h.src + "/" + c.file;
        const auto row = std::find_if(plan.packages.begin(), plan.packages.end(),
                                      [&](const PlannedPackage& p) { return p.path == path; });
        ASSERT_NE(row, plan.packages.end());
        const auto preview = previewed(*row);
        const auto check = checked(check::checkPackage(path));
        if (!c.dataOnly) {
            EXPECT_EQ(preview, check);
            continue;
        }
        EXPECT_EQ(preview.first, "正常");
        EXPECT_EQ(check.first, "错误");
        EXPECT_EQ(checkedText(*row), "正常（未校验数据）");
    }
    // The summary says so too, on the command line as in the window.
    EXPECT_NE(planSummary(plan).find("；未校验数据："), std::string::npos) << planSummary(plan);
}

// A batch started from a preview converts what it showed: a package added
// to the source since is left alone and not counted.
TEST(PreviewTest, TheBatchFromAPreviewConvertsWhatItShowed) {
    ConversionHarness h;
    ASSERT_TRUE(h.setUp(Engine::Libarchive));
    writeZip(h.src + "/A.vpk", entriesOf(gameFiles("PCSE00001")));
    writeZip(h.src + "/B.vpk", entriesOf(gameFiles("PCSE00002")));
    const BatchPlan plan = planBatch(h.view.opt, h.platform);
    std::vector<std::string> shown;
    for (const auto& p : plan.packages) shown.push_back(p.path);
    // Written after the plan and the list of shown paths were made, but before the batch starts.
    writeZip(h.src + "/LATE.vpk", entriesOf(gameFiles("PCSE00003")));
    // Goes to the driver directly to hand over the shown paths; convert() below is the ordinary
    // start without such a list.
    h.driver->start(shown);
    // Sorted because the order of a folder listing is not something to rely on.
    auto names = [&] {
        auto n = fs::listNames(h.save);
        std::sort(n.begin(), n.end());
        return n;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    // The total must leave LATE out as well: 2/3 would mean it had been counted but not converted.
    EXPECT_EQ(h.view.counts.back(), "2/2");
    EXPECT_EQ(h.finalMessage(), "2 个vpk处理完成");
    // The next batch, not from a preview, takes every file again.
    h.convert();
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "LATE"}));
}

}  // namespace
}  // namespace kestrow::convert::test

namespace kestrow::convert::test {
namespace {

// A stop that removed the package's new folder is a stop in the report too,
// not an unfinished conversion.
TEST(BatchReportRows, AStopThatRemovedItsFolderReadsStopped) {
    // Only the path is set; the remaining fields keep their defaults, so the word in each row has
    // to come from the matching problem.
    const std::vector<FileOutcome> outcomes = {{"/src/A.vpk"}, {"/src/B.vpk"}};
    const std::vector<FileProblem> problems = {{"/src/A.vpk", kExtractStep, kStoppedAndRemoved},
                                               {"/src/B.vpk", kExtractStep, kStopped}};
    const auto rows = reportRows(outcomes, problems);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].outcome, "已停止");
    EXPECT_EQ(rows[1].outcome, "已停止");
}

}  // namespace
}  // namespace kestrow::convert::test
