#pragma once
// The handheld's own install rules, applied to what a package's directory and
// its param.sfo say, each finding graded:
//   错误 (error)   the installer refuses the package, or it is damaged;
//   警告 (warning) it installs but will likely misbehave, or we cannot be sure;
//   提示 (hint)    worth knowing.
// Where the handheld shows an error code for a fault, the finding carries it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::install {

enum class Grade { Error, Warning, Hint };

struct Finding {
    Grade grade = Grade::Error;
    std::string text;  // the code in brackets at its end, where there is one

    bool operator==(const Finding&) const = default;
};

// "错误", "警告", "提示".
const char* gradeWord(Grade grade);
// The finding as a line shows it: "错误：TITLE_ID …".
std::string shownFinding(const Finding& f);

// What the rules look at, read from the package without extracting it.
struct PackageFacts {
    // From the param.sfo's index (what the handheld reads); nullopt: missing.
    std::optional<std::string> titleId, title, appVer, category;
    std::optional<std::uint32_t> systemVersion;  // PSP2_SYSTEM_VER
    // From the tail walk (what the conversion names and records by).
    bool tailRead = false;
    std::string tailTitleId, tailTitle;
    // sce_sys pictures: their name below sce_sys and their first bytes (at
    // least the PNG signature and header, 26 bytes).
    std::vector<std::pair<std::string, std::string>> pictures;
    bool steroidModule = false;  // sce_module/steroid.suprx
    bool packageFiles = false;   // sce_sys/package/head.bin or work.bin
};

struct RuleOptions {
    // The firmware the user runs, as PSP2_SYSTEM_VER writes it (3.60 is
    // 0x03600000); none: the system version is not checked.
    std::optional<std::uint32_t> firmware;
};

// The firmware "3.60" (or "3.6", "3.65") as PSP2_SYSTEM_VER writes it;
// nullopt when the text is no version.
std::optional<std::uint32_t> parseFirmware(const std::string& text);

// True for a TITLE_ID the installer takes: nine upper-case letters or digits.
bool isValidTitleId(const std::string& id);
// True for the recommended form: four capital letters, five digits.
bool isTitleId(const std::string& text);

// Every rule over the facts, errors first.
std::vector<Finding> installFindings(const PackageFacts& facts, const RuleOptions& options = {});

// The param.sfo's values into facts: its index (what the handheld reads)
// and its tail walk (what the conversion names and records by). Returns the
// faults of the file itself, which make it unusable: empty, a broken index,
// a tail the walk cannot read, no TITLE_ID or TITLE in the index.
std::vector<std::string> readSfoFacts(std::string_view bytes, PackageFacts& facts);

// The pictures under sce_sys the installer converts, as their names below
// sce_sys ("icon0.png", "livearea/contents/bg.png", ...).
extern const char* const kSysPictures[4];
// The bytes of a picture's start the rules read (PNG signature and header).
inline constexpr std::size_t kPictureHeadBytes = 32;

// The facts of a game folder on disk (a converted game): its
// sce_sys/param.sfo, pictures and modules. The param.sfo's own faults, as
// readSfoFacts gives them, go to faults when it is given.
PackageFacts folderFacts(const std::string& gameFolder, std::vector<std::string>* faults = nullptr);

// A game folder found in a save root, with the TITLE_ID its param.sfo's
// index gives (the tail walk's when the index is broken).
struct GameFolder {
    std::string folder;
    std::string titleId;
    std::string sfo;  // its param.sfo's bytes
};
// The game folders of a save root as the conversion leaves them
// (ROOT/NAME/NAME/sce_sys/param.sfo), and games placed at ROOT/NAME; those
// whose TITLE_ID cannot be read are left out.
std::vector<GameFolder> gameFoldersIn(const std::string& saveRoot);

// The category as the user reads it: 游戏, 补丁, 追加内容, or the code itself.
std::string categoryName(const std::string& category);

}  // namespace kestrow::install
