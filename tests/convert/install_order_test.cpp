// Games before their patches and add-on content: the order on keys, then a
// batch and its preview on packages the walk meets in the wrong order.
#include "convert/install_order.h"
#include "convert/conversion_harness.h"
#include "convert/preview.h"

namespace kestrow::convert::test {
namespace {

TEST(InstallOrder, PatchesAndAddOnsFollowTheGameOfTheirTitleId) {
    const struct {
        const char* name;
        std::vector<OrderKey> keys;
        std::vector<std::size_t> order;
    } cases[] = {
        {"already in order", {{"A", "gd"}, {"A", "gp"}, {"A", "ac"}}, {0, 1, 2}},
        {"patch and add-on before the game", {{"A", "gp"}, {"A", "ac"}, {"A", "gd"}}, {2, 0, 1}},
        {"other games keep their places",
         {{"A", "gp"}, {"B", "gd"}, {"A", "gd"}, {"C", "gd"}},
         {1, 2, 0, 3}},
        {"a patch without its game stays", {{"A", "gp"}, {"B", "gd"}}, {0, 1}},
        {"unknown TITLE_ID stays", {{"", "gp"}, {"", "gd"}}, {0, 1}},
        {"the nearest later game of two",
         {{"A", "gp"}, {"A", "gd"}, {"A", "gp"}, {"A", "gd"}},
         {1, 0, 2, 3}},
        {"an unknown category counts as a game", {{"A", "ac"}, {"A", "xx"}}, {1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(installOrder(c.keys), c.order) << c.name;
}

class InstallOrderBatchTest : public ::testing::Test {
protected:
    ConversionHarness h;
    void SetUp() override {
        ASSERT_TRUE(h.setUp(Engine::Libarchive));
        // In the walk's byte order: the patch and the add-on come first.
        write("A_PATCH.vpk", "PCSE00001", "Patch", "gp");
        write("B_DLC.vpk", "PCSE00001", "Add-on", "ac");
        write("C_GAME.vpk", "PCSE00001", "Game", "gd");
        write("D_OTHER.vpk", "PCSE00002", "Other", "gd");
    }
    void write(const std::string& name, const std::string& id, const std::string& title,
               const std::string& category) {
        AppSfo app;
        app.category = category;
        h.writeArchive("src/" + name,
                       {{"sce_sys/param.sfo", appSfo(id, title, app)}, {"eboot.bin", "SCE"}});
    }
};

TEST_F(InstallOrderBatchTest, TheBatchAndItsPreviewTakeTheGameFirst) {
    const BatchPlan plan = planBatch(h.view.opt, h.platform);
    std::vector<std::string> planned;
    for (const auto& p : plan.packages) planned.push_back(fs::fileName(p.path));
    EXPECT_EQ(planned,
              (std::vector<std::string>{"C_GAME.vpk", "A_PATCH.vpk", "B_DLC.vpk", "D_OTHER.vpk"}));
    // With TITLE_ID names the game gets the TITLE_ID folder.
    h.view.opt.titleIdNames = true;
    const BatchPlan named = planBatch(h.view.opt, h.platform);
    EXPECT_EQ(named.packages[0].folder, h.save + "/PCSE00001");
    EXPECT_EQ(named.packages[1].action, PlannedAction::Clash);

    h.view.opt.titleIdNames = false;
    h.convert();
    EXPECT_EQ(h.recordLines(),
              (std::vector<std::string>{"PCSE00001 = Game", "PCSE00001 = Patch",
                                        "PCSE00001 = Add-on", "PCSE00002 = Other"}));
    EXPECT_EQ(h.finalMessage(), "4 个vpk处理完成");
    std::vector<std::string> outcomes;
    for (const auto& o : h.driver->outcomes()) outcomes.push_back(fs::fileName(o.path));
    EXPECT_EQ(outcomes, planned);
}

TEST_F(InstallOrderBatchTest, AStopListsTheWaitingPackagesOnce) {
    // Stop as the game's conversion starts: the patch and add-on that wait
    // for it are listed as not started, each once.
    h.view.onStatus = [&](const std::string& status) {
        if (status.find("C_GAME") != std::string::npos) h.driver->stop();
    };
    h.convert();
    std::map<std::string, int> notStarted;
    for (const auto& p : h.view.problems)
        if (p.step == kNotStartedStep) ++notStarted[fs::fileName(p.file)];
    EXPECT_EQ(notStarted, (std::map<std::string, int>{{"A_PATCH.vpk", 1},
                                                      {"B_DLC.vpk", 1},
                                                      {"D_OTHER.vpk", 1}}));
}

}  // namespace
}  // namespace kestrow::convert::test
