#include "search/search.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "archive/engines.h"
#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/settings.h"
#include "services/text_file.h"

namespace kestrow::search {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kIntroMark = "=介绍=";
constexpr std::string_view kDownloadMark = "=下载地址=";
constexpr std::string_view kLinkMark = "链接：";
constexpr std::string_view kCodeMark = "密码：";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The text after the first mark, up to a second mark or the end.
std::string afterMark(std::string_view text, std::string_view mark) {
    std::size_t at = text.find(mark);
    if (at == std::string_view::npos) return {};
    std::size_t from = at + mark.size();
    std::size_t to = text.find(mark, from);
    return std::string(text.substr(from, to == std::string_view::npos ? text.npos : to - from));
}

// The text before the first mark; all of it when the mark does not occur.
std::string beforeMark(std::string_view text, std::string_view mark) {
    return std::string(text.substr(0, text.find(mark)));
}

// A fresh folder in the system's temporary folder; "" when none can be made.
std::string makeTempFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    return fs::makeTempDir(fs::fromPath(base / "kestrow-table-"));
}

}  // namespace

std::string tablePassword(const std::string& programFolder) {
    std::string pw = settings::readSetting(programFolder + platform::kSearchSettings, "password");
    return pw.empty() ? kDefaultTablePassword : pw;
}

std::string tableUrl(const std::string& programFolder) {
    return settings::readSetting(programFolder + platform::kSearchSettings, "url");
}

GameEntry parseEntry(const std::string& line) {
    GameEntry e;
    std::size_t eq1 = line.find('=');
    if (eq1 == std::string::npos) {
        e.id = line;
        return e;
    }
    e.id = line.substr(0, eq1);
    std::size_t eq2 = line.find('=', eq1 + 1);
    e.name = line.substr(eq1 + 1, eq2 == std::string::npos ? std::string::npos : eq2 - eq1 - 1);
    if (contains(line, kIntroMark)) {
        e.intro = beforeMark(afterMark(line, kIntroMark), kDownloadMark);
        if (contains(line, kDownloadMark)) e.download = afterMark(line, kDownloadMark);
    }
    return e;
}

std::string entryBlock(const std::string& line) {
    GameEntry e = parseEntry(line);
    std::string block = "\r\n游戏ID：" + e.id + "\r\n游戏名称：" + e.name + "\r\n";
    if (contains(line, kIntroMark)) {
        block += "简介：" + e.intro + "\r\n";
        if (contains(line, kDownloadMark)) block += e.download + "\r\n";
    }
    return block;
}

std::string matchLines(const std::vector<std::string>& lines, const std::string& text) {
    std::string results;
    for (const auto& line : lines) {
        if (line.empty()) continue;  // an empty line never matches, not even an empty text
        if (line.find(text) != std::string::npos) results += entryBlock(line);
    }
    return results;
}

namespace {

// Extracts the table archive into a private temporary folder and moves only
// its table text to textFile; whatever else the archive holds never reaches
// the program folder. False when the archive gives no table text.
bool takeTableText(const std::string& archive, const std::string& password,
                   archive::ArchiveTool& tool, const std::string& textFile,
                   std::string* why = nullptr) {
    if (!fs::isFile(archive)) return false;
    const std::string folder = makeTempFolder();
    if (folder.empty()) return false;
    const archive::Outcome outcome =
        tool.extractAllWithPassword(archive, password, folder, archive::RunOptions{});
    if (why) *why = outcome == archive::Outcome::Ran ? std::string() : tool.lastError();
    // Nothing is packed from the table: the archive is not kept open (it is
    // removed or replaced next, which Windows refuses for an open file).
    tool.letGo(archive);
    const std::string text = folder + "/" + kTableEntryName;
    bool ok = fs::isFile(text) && fs::rename(text, textFile);
    if (!ok && fs::isFile(text)) {  // another file system: copy its bytes
        auto bytes = textfile::readBytes(text);
        ok = bytes && textfile::writeBytes(textFile, *bytes);
    }
    fs::removeTree(folder);
    return ok;
}

}  // namespace

std::string searchTable(const std::string& programFolder, archive::ArchiveTool& tool,
                        SearchView& view) {
    const std::string table = programFolder + platform::kGameTable;
    const std::string tableText = programFolder + platform::kGameTableText;
    // A table text left behind by an interrupted search must not stand in for
    // a table that does not extract now (wrong password, missing archive).
    fs::removeFile(tableText);
    std::string toolSaid;
    takeTableText(table, tablePassword(programFolder), tool, tableText, &toolSaid);
    std::string results, why;
    if (auto lines = textfile::readLines(tableText)) {
        results = matchLines(*lines, view.searchText());
    } else if (!fs::isFile(table)) {
        why = "找不到表格 " + platform::displayPath(table);
    } else if ((toolSaid.find("密码错误") != std::string::npos &&
                // 7-Zip's bare exit code names a wrong password among other causes
                toolSaid.find("密码错误或") == std::string::npos) ||
               toolSaid.find("缺少密码") != std::string::npos) {
        why = "密码不对：" + platform::displayPath(table) +
              " 无法用 bin/Ver6.ini 中的密码（password=）打开";
    } else {
        why = "表格损坏：" + platform::displayPath(table) +
              (toolSaid.empty() ? std::string(" 中没有 ") + kTableEntryName : "：" + toolSaid);
    }
    view.setResults(results);
    fs::removeFile(tableText);
    return why;
}

bool isTableArchive(const std::string& archive, const std::string& password,
                    archive::ArchiveTool& tool) {
    const std::string folder = makeTempFolder();
    if (folder.empty()) return false;
    // A wrong password leaves no text, or an empty one; other entries beside
    // the text do not matter, the search never takes them out.
    const std::string text = folder + "/" + kTableEntryName;
    bool ok = takeTableText(archive, password, tool, text) && fs::fileSize(text).value_or(0) > 0;
    fs::removeTree(folder);
    return ok;
}

bool updateTable(const std::string& programFolder, platform::Downloader& downloader,
                 archive::ArchiveTool& tool, int timeoutMs, std::string* why,
                 std::uint64_t maxBytes) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    const std::string download = programFolder + platform::kGameTableDownload;
    if (fs::exists(download)) fs::removeFile(download);
    const std::string url = tableUrl(programFolder);
    if (url.empty()) return fail("bin/Ver6.ini 中没有设置下载地址（url=）");
    if (!downloader.download(url, download, timeoutMs, maxBytes)) {
        fs::removeFile(download);
        std::string reason = downloader.lastError();
        return fail(reason.empty() ? "无法下载 " + url : reason);
    }
    if (!isTableArchive(download, tablePassword(programFolder), tool)) {
        fs::removeFile(download);
        return fail("下载的文件不是下载表（无法用密码打开，或没有内容不为空的 xzb.txt）");
    }
    // A rename over the old table: at every moment one whole table is in place.
    // When it fails the old table stays and the download is kept as
    // bin/xzb1.zip; the next update deletes it first.
    if (!fs::rename(download, programFolder + platform::kGameTable))
        return fail("无法用新表替换 bin/xzb.zip，旧表未变");
    return true;
}

LinkClick linkClickAt(const std::string& text, std::size_t caret) {
    LinkClick c;
    if (caret >= text.size()) return c;
    // The line runs from after the CR LF that ends before the caret to the next
    // CR LF; a caret right before a CR LF still belongs to the line it ends.
    std::size_t start = 0;
    if (caret >= kCrLf.size()) {
        std::size_t prev = text.rfind(kCrLf, caret - kCrLf.size());
        if (prev != std::string::npos) start = prev + kCrLf.size();
    }
    std::size_t end = text.find(kCrLf, start);
    if (end == std::string::npos) end = text.size();
    if (end <= start) return c;  // an empty line: no selection
    c.select = true;
    c.start = start;
    c.length = end - start;
    std::string_view line(text.data() + start, end - start);
    if (!contains(line, kLinkMark)) return c;
    c.hasLink = true;
    if (contains(line, kCodeMark)) {
        c.link = beforeMark(afterMark(line, kLinkMark), kCodeMark);
        c.hasCode = true;
        c.code = afterMark(line, kCodeMark);
    } else {
        c.link = afterMark(line, kLinkMark);
    }
    return c;
}

bool isWebLink(const std::string& link) {
    std::size_t b = link.find_first_not_of(" \t");
    if (b == std::string::npos) return false;
    std::size_t e = link.find_last_not_of(" \t");
    std::string url = fs::upper(std::string_view(link).substr(b, e - b + 1));
    for (std::string_view scheme : {std::string_view("HTTP://"), std::string_view("HTTPS://")})
        if (url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0) return true;
    return false;
}

void openLink(const LinkClick& click, platform::Platform& platform) {
    if (!click.hasLink) return;
    if (click.hasCode && platform.clipboard) {
        if (platform.pump) platform.pump->wait(50);
        platform.clipboard->clear();
        if (platform.pump) platform.pump->wait(50);
        platform.clipboard->setText(click.code);
    }
    // Table lines come from a download: anything but a web address (a file,
    // a program, another scheme) is not handed to the system to open.
    if (platform.browser && isWebLink(click.link)) platform.browser->open(click.link);
}

SearchTool::SearchTool(std::string programFolder, platform::Platform& platform, SearchView& view,
                       int downloadTimeoutMs)
    : programFolder_(std::move(programFolder)),
      platform_(platform),
      view_(view),
      downloadTimeoutMs_(downloadTimeoutMs) {}

namespace {

struct BusyGuard {
    bool& flag;
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
};

}  // namespace

void SearchTool::search() {
    if (busy_) return;
    BusyGuard guard(busy_);
    archive::EngineSetup engine(programFolder_, platform_);
    lastProblem_ = searchTable(programFolder_, engine.tool(), view_);
}

void SearchTool::update() {
    if (busy_) return;
    BusyGuard guard(busy_);
    bool ok = false;
    std::string why = "没有可用的下载功能";
    if (platform_.downloader) {
        archive::EngineSetup engine(programFolder_, platform_);
        ok = updateTable(programFolder_, *platform_.downloader, engine.tool(), downloadTimeoutMs_,
                         &why);
    }
    view_.setResults(ok ? kUpdateDone : updateFailedText(why));
}

}  // namespace kestrow::search
