#pragma once
// The search window's logic: the game table search, the table update and the
// click on a download line. No window code here; the window and the command
// line reach it through SearchView and the platform bundle.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrow::archive {
class ArchiveTool;
}

namespace kestrow::search {

inline constexpr const char* kDefaultTablePassword = "kvr480317";
inline constexpr const char* kTableEntryName = "xzb.txt";

inline constexpr const char* kUpdateDone = "下载更新完成";
inline constexpr const char* kUpdateFailed = "下载更新失败";

// A download from which no byte has come for this long has failed.
inline constexpr int kDownloadTimeoutMs = 30000;
// The longest table download taken: the table is a small archive of text
// (the shipped one is a few KB), so a body beyond 64 MiB is no table, and
// a server that sends one endlessly cannot fill the disk.
inline constexpr std::uint64_t kMaxTableBytes = std::uint64_t{64} << 20;

// The failure text with its reason: "下载更新失败：" + why.
inline std::string updateFailedText(const std::string& why) {
    return why.empty() ? std::string(kUpdateFailed) : std::string(kUpdateFailed) + "：" + why;
}

// The table archive's password: "password=" of bin/Ver6.ini, the default when
// it is empty or missing. Never shown, never logged.
std::string tablePassword(const std::string& programFolder);
// The table's download address: "url=" of bin/Ver6.ini; "" when not set.
std::string tableUrl(const std::string& programFolder);

// The fields the search reads from a table line.
struct GameEntry {
    std::string id;
    std::string name;
    std::string intro;     // only with "=介绍="
    std::string download;  // only with "=介绍=" and "=下载地址="
};
GameEntry parseEntry(const std::string& line);

// The block a matching line adds to the results (CR LF line ends, starting
// with an empty line).
std::string entryBlock(const std::string& line);

// The results for the table's lines: the block of every line that contains
// text (case-sensitive, anywhere), in table order. An empty text matches
// every non-empty line.
std::string matchLines(const std::vector<std::string>& lines, const std::string& text);

// Text1 and Text2 of the search window.
class SearchView {
public:
    virtual ~SearchView() = default;
    virtual std::string searchText() = 0;
    // Replaces the result box's text (CR LF line ends).
    virtual void setResults(const std::string& text) = 0;
};

// Extracts bin/xzb.zip with the table password into bin, matches the lines of
// bin/xzb.txt against the view's search text and shows the results; the
// extracted table text is deleted again in every case. A table that cannot
// be read gives empty results; why is given back, in words for the user
// ("找不到表格 …", "密码不对：…", "表格损坏：…"; "" when the table was read).
std::string searchTable(const std::string& programFolder, archive::ArchiveTool& tool,
                        SearchView& view);

// True when archive opens with the table password and holds a non-empty
// table text at its top. Extracts it into a temporary folder that is removed
// again.
bool isTableArchive(const std::string& archive, const std::string& password,
                    archive::ArchiveTool& tool);

// Downloads the table address into bin/xzb1.zip and, when that proves to be a
// table archive, renames it over bin/xzb.zip. Any failure leaves the old
// table as it was and removes a bad download (a good one whose rename failed
// stays as bin/xzb1.zip). A download of more than maxBytes is refused
// (表格过大). True when the new table is in place; otherwise why (may be
// null) says what went wrong, in words for the user.
bool updateTable(const std::string& programFolder, platform::Downloader& downloader,
                 archive::ArchiveTool& tool, int timeoutMs = kDownloadTimeoutMs,
                 std::string* why = nullptr, std::uint64_t maxBytes = kMaxTableBytes);

// What a click at a caret position in the result text does. Positions and
// lengths are byte offsets into the UTF-8 text, whose lines end in CR LF.
struct LinkClick {
    bool select = false;  // a non-empty line was hit
    std::size_t start = 0;
    std::size_t length = 0;
    bool hasLink = false;  // the line holds "链接："
    std::string link;
    bool hasCode = false;  // the line also holds "密码："
    std::string code;
};
LinkClick linkClickAt(const std::string& text, std::size_t caret);

// Only web addresses are opened: http:// or https:// (any case, spaces at the
// ends ignored).
bool isWebLink(const std::string& link);

// Carries out a click's link part: with a code, Wait 50, empty the clipboard,
// Wait 50, put the code on it; then open the link when it is a web address.
void openLink(const LinkClick& click, platform::Platform& platform);

// The search window's two buttons with their guards: a press while a search
// or an update of this tool runs is refused (both share bin/xzb.txt and the
// archive tool).
class SearchTool {
public:
    SearchTool(std::string programFolder, platform::Platform& platform, SearchView& view,
               int downloadTimeoutMs = kDownloadTimeoutMs);

    void search();  // Command1
    void update();  // Command2
    bool busy() const { return busy_; }
    // Why the last search found no table to read; "" when it read one.
    const std::string& lastProblem() const { return lastProblem_; }

private:
    std::string programFolder_;
    platform::Platform& platform_;
    SearchView& view_;
    int downloadTimeoutMs_;
    bool busy_ = false;
    std::string lastProblem_;
};

}  // namespace kestrow::search
