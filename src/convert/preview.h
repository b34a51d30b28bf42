#pragma once
// The preview of a conversion batch: what the start button would do with the
// same options, told from each package's directory and param.sfo alone.
// Nothing is extracted and nothing is written, not even the records.
#include <cstdint>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "convert/space_check.h"
#include "services/install_rules.h"
#include "services/report.h"

namespace kestrow::convert {

// What the batch will do with a package.
enum class PlannedAction {
    New,       // converted into a folder that is not there yet
    Replace,   // converted into a folder that is there already
    Clash,     // another package of the batch takes its folder or TITLE_ID
    Fail,      // the batch will start on it and list it at step
    PassOver,  // the batch will not start on it (step, detail say why)
};

struct PlannedPackage {
    std::string path;
    std::uint64_t size = 0;      // the package's files (every volume of a set)
    std::uint64_t unpacked = 0;  // its entries, as the directory gives them
    // As the batch will record them (the param.sfo's tail walk), and what
    // its index says of the rest; "" when not known.
    std::string titleId, title, category, appVer;
    std::string categoryCode;  // CATEGORY as the param.sfo writes it ("gd", "gp", ...)
    std::string icon0;         // the game's icon0.png ("" when none or too large)
    std::string folder;        // the package folder in the save root it becomes ("" for none)
    // What the content manager will tell the handheld of the item: the
    // TITLE of the copy of its param.sfo (its folder name when no sound
    // param.sfo is copied beside the game), and the size of its files.
    std::string handheldTitle;
    std::uint64_t announced = 0;
    PlannedAction action = PlannedAction::New;
    std::string step;     // Fail, PassOver: the step the batch will name
    std::string detail;   // the reason, the other package, the folder replaced
    std::string movedTo;  // with move-out: the done folder the package goes to
    // The install rules' findings on the game (errors first); the
    // param.sfo's own faults are errors.
    std::vector<install::Finding> findings;
};

// "新建", "替换已有文件夹", "冲突", "将失败", "跳过".
const char* actionWord(PlannedAction action);
// "错误", "警告" or "正常": the worst grade of the findings.
std::string gradeText(const PlannedPackage& p);
// The grade as the preview's table shows it: gradeText, and after 警告 or
// 正常 "（未校验数据）" (the entries' data, their CRCs and inflating, are
// read by the health check, not by the preview); "" for a package the
// batch will not convert.
std::string checkedText(const PlannedPackage& p);
// How bad the grade is, for sorting: 0 not graded, 1 正常, 2 警告, 3 错误,
// 4 the batch fails on the package or passes it over.
int gradeRank(const PlannedPackage& p);
// The text of a plan's packages that were graded without their data.
inline constexpr const char* kDataUnchecked = "未校验数据";

struct BatchPlan {
    // In the order the batch converts them: the walk's, each patch and
    // add-on content after the game of its TITLE_ID (install_order.h).
    std::vector<PlannedPackage> packages;
    SpaceEstimate space;  // what the batch needs and the save root has
    std::string refusal;  // why the batch would not start ("" when it would)
};

// The plan of the batch the options describe, in the order the batch walks
// the source. stop, when given, ends the walk early (the plan holds what was
// read by then).
BatchPlan planBatch(const ConversionOptions& options, platform::Platform& platform,
                    const std::atomic<bool>* stop = nullptr);

// The plan as report rows (outcome: the action and the grade; reasons: what
// the batch will say and the findings), with each package's SHA-256.
std::vector<report::Row> planReportRows(const BatchPlan& plan);

// The plan as the command line prints it: a header and one row per package,
// in columns aligned for a terminal (wide characters count two).
std::vector<std::string> planLines(const BatchPlan& plan);

// "预览：N 个包：A 个新建，B 个替换已有文件夹，…；需要 X，可用 Y", then
// "；未校验数据：…" when a package was graded without its data.
std::string planSummary(const BatchPlan& plan);

}  // namespace kestrow::convert
