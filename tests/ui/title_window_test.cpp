// The title record tool's window.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "fixtures/sfo_builder.h"
#include "titles/ui/title_window.h"
#include "ui/ui_fixture.h"

namespace kestrow::titles {
namespace {

using test::child;

TEST(TitleWindowTest, TheButtonPicksScansAndReports) {
    test::UiFixture f;
    TitleWindow w(f.ctx);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("TITLE_ID和TITLE记录工具"));
    auto* folderBox = child<QLineEdit>(&w, "Text3");
    auto* pickButton = child<QPushButton>(&w, "Command2");
    EXPECT_EQ(folderBox->text(), QString());
    EXPECT_EQ(pickButton->text(), QStringLiteral("选择psp存档目录"));

    f.dialogs.setNextDirectory(std::nullopt);
    pickButton->click();
    test::finishBatch(&w);
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"您没有选择任何有效目录!"});
    EXPECT_EQ(folderBox->text(), QString());

    std::string saves = f.dir.mkdir("saves");
    f.dir.write("saves/PCSE00001/param.sfo", test::appSfo("PCSE00001", "游戏"));
    f.dir.write("saves/PCSE00002/param.sfo", test::appSfo("PCSE00002", "Other"));
    bool offWhileRunning = true;
    f.pump.onEvents = [&] { offWhileRunning = offWhileRunning && !pickButton->isEnabled(); };
    f.dialogs.shown.clear();
    f.dialogs.setNextDirectory(saves);
    pickButton->click();
    test::finishBatch(&w);
    EXPECT_TRUE(offWhileRunning);
    EXPECT_TRUE(pickButton->isEnabled());
    EXPECT_EQ(folderBox->text().toStdString(), saves);
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"2 个param.sfo记录完成"});
    EXPECT_EQ(test::readFile(f.app() + "/去重复存档记录.txt").size(),
              test::readFile(f.app() + "/存档记录.txt").size());
}

}  // namespace
}  // namespace kestrow::titles
