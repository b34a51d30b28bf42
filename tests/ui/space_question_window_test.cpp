// The conversion window's start button on a disk too small for the batch:
// the question, and No that starts nothing.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "convert/ui/conversion_window.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/vpk_builder.h"
#include "services/fs.h"
#include "ui/ui_fixture.h"

namespace kestrow::convert {
namespace {

using test::child;

TEST(SpaceQuestionWindowTest, NoStartsNothing) {
    test::UiFixture f;
    test::FakeFreeSpace space;
    space.figure = [](const std::string&) -> std::optional<std::uint64_t> { return 1000; };
    f.ctx.platform.freeSpace = &space;
    const std::string src = f.dir.mkdir("src"), save = f.dir.mkdir("save");
    test::writeZip(src + "/GAME.vpk", {{"sce_sys/param.sfo", test::appSfo("PCSE00001", "Game")},
                                       {"eboot.bin", std::string(3000, 'E')}});
    ConversionWindow w(f.ctx);
    child<QLineEdit>(&w, "Text1")->setText(QString::fromStdString(save));
    child<QLineEdit>(&w, "Text3")->setText(QString::fromStdString(src));
    f.dialogs.setNextAnswer(false);
    child<QPushButton>(&w, "Command3")->click();
    test::finishBatch(&w);
    ASSERT_FALSE(f.dialogs.shown.empty());
    EXPECT_EQ(f.dialogs.shown[0].kind, "yesno");
    EXPECT_EQ(f.dialogs.shown[0].text.rfind("需要 1 MB，可用 0 MB，仍要开始吗？", 0), 0u)
        << f.dialogs.shown[0].text;
    EXPECT_TRUE(f.dialogs.messages().empty()) << "no batch, no final message";
    EXPECT_TRUE(fs::listNames(save).empty());
}

}  // namespace
}  // namespace kestrow::convert
