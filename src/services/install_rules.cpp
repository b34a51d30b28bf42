/*
 * Judges whether a game package would install, in two separate stages. readSfoFacts and
 * folderFacts gather a PackageFacts from param.sfo bytes and from a folder on disk;
 * installFindings then runs the rule functions over those facts without touching the disk and
 * sorts what they append by grade. A value that was not found stays nullopt, and the rules skip
 * it, since faults of the param.sfo itself are returned by readSfoFacts and not as findings.
 * gameFoldersIn builds on folderFacts to find the games under a save root.
 */
#include "services/install_rules.h"

#include <algorithm>
#include <cstdio>

#include "services/fs.h"
#include "services/psf.h"
#include "services/sfo.h"
#include "services/text_file.h"

namespace kestrow::install {

namespace {

// A value as it may be shown on one line.
std::string shown(const std::string& value) {
    std::string s;
    // The unsigned char matters: UTF-8 bytes from 0x80 up would be negative as a signed char and
    // be replaced as control characters.
    for (unsigned char c : value) s.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    return s;
}

bool isUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The checks run from strict to loose, so one id gets at most one finding: "" is empty,
// "abcd12345" is invalid for its lower case, "ABCDE1234" is valid but only earns the hint, and
// "ABCD12345" passes.
void titleIdRules(const PackageFacts& f, std::vector<Finding>& out) {
    if (!f.titleId) return;  // said by the index check
    const std::string& id = *f.titleId;
    const std::string quoted = "“" + shown(id) + "”";
    if (id.empty())
        out.push_back({Grade::Error, "TITLE_ID 为空"});
    else if (!isValidTitleId(id))
        out.push_back({Grade::Error, "TITLE_ID 必须是 9 个大写字母或数字：" + quoted +
                                         "（掌机报错 0xF0030000）"});
    else if (!isTitleId(id))
        out.push_back(
            {Grade::Hint, "TITLE_ID " + quoted + " 不是常见的 4 个字母加 5 个数字的形式"});
}

void appVerRules(const PackageFacts& f, std::vector<Finding>& out) {
    if (!f.appVer) return;
    const std::string& v = *f.appVer;
    // The size is tested first, so the indexing below it stays in range. "01.00" passes, "1.00"
    // does not.
    const bool ok = v.size() == 5 && isDigit(v[0]) && isDigit(v[1]) && v[2] == '.' &&
                    isDigit(v[3]) && isDigit(v[4]);
    if (!ok)
        out.push_back({Grade::Error,
                       "APP_VER 必须是 NN.NN 的形式：“" + shown(v) + "”（掌机报错 0x80101104）"});
}

void categoryRules(const PackageFacts& f, std::vector<Finding>& out) {
    if (!f.category) return;
    const std::string& c = *f.category;
    if (c == "gp")
        out.push_back({Grade::Hint, "这是补丁（gp），需要先安装它的游戏"});
    else if (c == "ac")
        out.push_back({Grade::Hint, "这是追加内容（ac），不是游戏"});
    else if (c != "gd")
        out.push_back({Grade::Warning, "CATEGORY 不是游戏、补丁或追加内容：“" + shown(c) + "”"});
}

// The colour type of a PNG's header: a palette (type 3, of 1 to 8 bits per
// pixel) is what the installer takes for these pictures; real packages that
// install carry 1-bit palette pictures beside 8-bit ones.
bool isPalettePng(const std::string& head) {
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    // A PNG starts with 8 signature bytes, then the IHDR chunk's length (4), its name at offset
    // 12, and width and height (4 each). That puts the bit depth at offset 24 and the colour type
    // at 25, hence the minimum of 26 bytes.
    if (head.size() < 26 || head.compare(0, 8, signature) != 0 || head.compare(12, 4, "IHDR") != 0)
        return false;
    const auto depth = static_cast<unsigned char>(head[24]);
    return static_cast<unsigned char>(head[25]) == 3 &&
           (depth == 1 || depth == 2 || depth == 4 || depth == 8);
}

void pictureRules(const PackageFacts& f, std::vector<Finding>& out) {
    for (const auto& [name, head] : f.pictures)
        if (!isPalettePng(head))
            out.push_back({Grade::Warning,
                           "sce_sys/" + shown(name) + " 不是调色板 PNG（掌机报错 0x8010113D）"});
}

std::string versionText(std::uint32_t v) {
    char text[16];
    // The version is written in hex digits that read as decimal, so %X prints it as people know
    // it: 0x03650000 gives "3.65".
    std::snprintf(text, sizeof text, "%X.%02X", v >> 24, (v >> 16) & 0xFF);
    return text;
}

void contentRules(const PackageFacts& f, const RuleOptions& o, std::vector<Finding>& out) {
    if (f.steroidModule)
        out.push_back({Grade::Warning, "含有 sce_module/steroid.suprx：这是不完整的转储"});
    // Only the upper 16 bits, major and minor, are compared, because parseFirmware leaves the
    // lower half zero. Without the mask, 0x03600011 would count as newer than a chosen 3.60.
    if (f.systemVersion && o.firmware && (*f.systemVersion & 0xFFFF0000u) > *o.firmware)
        out.push_back({Grade::Warning, "需要系统版本 " + versionText(*f.systemVersion) +
                                           "，高于设定的 " + versionText(*o.firmware)});
    if (f.packageFiles)
        out.push_back({Grade::Hint, "含有 sce_sys/package 下的 head.bin 或 work.bin"});
}

void titleRules(const PackageFacts& f, std::vector<Finding>& out) {
    if (f.title && f.title->empty()) out.push_back({Grade::Warning, "TITLE 为空"});
    // Without a tail walk the tail fields are merely empty strings, and comparing them would
    // report differences that mean nothing.
    if (!f.tailRead) return;
    if (f.titleId && f.tailTitleId != *f.titleId)
        out.push_back({Grade::Warning, "转换时读到的 TITLE_ID（“" + shown(f.tailTitleId) +
                                           "”）与掌机读到的（“" + shown(*f.titleId) + "”）不同"});
    // An empty TITLE was already reported above, so it is not compared as well.
    if (f.title && !f.title->empty() && f.tailTitle != *f.title)
        out.push_back({Grade::Warning, "转换时读到的 TITLE（“" + shown(f.tailTitle) +
                                           "”）与掌机读到的（“" + shown(*f.title) + "”）不同"});
}

// Bytes back from the tail walk's hex text.
std::string fromHex(const std::string& hex) {
    // Takes upper-case hex digits only; a lower-case one would give a wrong value. "41" becomes 4
    // * 16 + 1 = 65, the letter A. An odd last digit is dropped.
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return bytes;
}

}  // namespace

const char* const kSysPictures[4] = {"icon0.png", "pic0.png", "livearea/contents/bg.png",
                                     "livearea/contents/startup.png"};

std::vector<std::string> readSfoFacts(std::string_view bytes, PackageFacts& facts) {
    std::vector<std::string> faults;
    if (bytes.empty()) {
        faults.emplace_back("param.sfo 为空");
        return faults;
    }
    const sfo::PsfIndex index = sfo::readPsfIndex(bytes);
    if (!index.ok()) faults.push_back("param.sfo 索引损坏：" + index.error);
    // The tail walk runs even when the index is broken, because its TITLE_ID is then the only one
    // available.
    const sfo::SfoTail tail = sfo::readSfoTailBytes(bytes, 3);
    if (!tail.ok) faults.emplace_back("param.sfo 的末尾读不出 TITLE_ID 和 TITLE");
    facts.tailRead = tail.ok;
    if (tail.ok) {
        facts.tailTitleId = fromHex(tail.second);
        facts.tailTitle = fromHex(tail.third);
    }
    if (!index.ok()) {
        // Only the tail walk's TITLE_ID is there to judge.
        if (tail.ok) facts.titleId = facts.tailTitleId;
        // titleId now holds the tail's own value, so clearing this keeps titleRules from comparing
        // the tail walk with itself.
        facts.tailRead = false;
        return faults;
    }
    facts.titleId = index.text("TITLE_ID");
    facts.title = index.text("TITLE");
    facts.appVer = index.text("APP_VER");
    facts.category = index.text("CATEGORY");
    if (const sfo::PsfEntry* v = index.find("PSP2_SYSTEM_VER");
        v && v->format == sfo::kPsfNumber && v->data.size() == 4) {
        std::uint32_t n = 0;
        // The number is stored lowest byte first, so it is built from the last byte down: 00 00 60
        // 03 gives 0x03600000. The cast keeps bytes from 0x80 up from being sign-extended over the
        // higher ones.
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(v->data[i]);
        facts.systemVersion = n;
    }
    if (!facts.titleId) faults.emplace_back("param.sfo 中没有 TITLE_ID");
    if (!facts.title) faults.emplace_back("param.sfo 中没有 TITLE");
    return faults;
}

PackageFacts folderFacts(const std::string& gameFolder, std::vector<std::string>* faults) {
    PackageFacts facts;
    const std::string sfoPath = fs::findInFolder(gameFolder, "sce_sys/param.sfo");
    // The size is checked before reading, so an oversized file is never loaded into memory. In
    // that case, or when the read fails, the param.sfo values stay nullopt and *faults is left as
    // the caller passed it.
    if (fs::isFile(sfoPath) && fs::fileSize(sfoPath).value_or(0) <= sfo::kMaxSfoBytes) {
        if (auto bytes = textfile::readBytes(sfoPath)) {
            auto found = readSfoFacts(*bytes, facts);
            if (faults) *faults = std::move(found);
        }
    }
    for (const char* name : kSysPictures) {
        const std::string path = fs::findInFolder(gameFolder, std::string("sce_sys/") + name);
        // A missing picture is not recorded, so pictureRules has nothing to say about it.
        if (!fs::isFile(path)) continue;
        if (auto head = textfile::readHead(path, kPictureHeadBytes))
            facts.pictures.emplace_back(name, std::move(*head));
    }
    facts.steroidModule = fs::isFile(fs::findInFolder(gameFolder, "sce_module/steroid.suprx"));
    facts.packageFiles = fs::isFile(fs::findInFolder(gameFolder, "sce_sys/package/head.bin")) ||
                         fs::isFile(fs::findInFolder(gameFolder, "sce_sys/package/work.bin"));
    return facts;
}

std::vector<GameFolder> gameFoldersIn(const std::string& saveRoot) {
    std::vector<GameFolder> out;
    // Returns whether the folder holds a param.sfo, not whether it was added: a game with an
    // unreadable TITLE_ID still counts as one, and its subfolders are not searched for games.
    auto take = [&out](const std::string& folder) {
        if (!fs::isFile(fs::findInFolder(folder, "sce_sys/param.sfo"))) return false;
        const PackageFacts facts = folderFacts(folder);
        if (facts.titleId && !facts.titleId->empty()) {
            const std::string sfoPath = fs::findInFolder(folder, "sce_sys/param.sfo");
            out.push_back({folder, *facts.titleId, textfile::readBytes(sfoPath).value_or("")});
        }
        return true;
    };
    // Looks at most two levels down, ROOT/NAME first and its subfolders only when it is no game
    // itself. listFolders is called without visited, so links to folders are not followed.
    for (const auto& package : fs::listFolders(saveRoot)) {
        if (take(package)) continue;
        for (const auto& game : fs::listFolders(package)) take(game);
    }
    return out;
}

const char* gradeWord(Grade grade) {
    switch (grade) {
        case Grade::Error: return "错误";
        case Grade::Warning: return "警告";
        default: return "提示";
    }
}

std::string shownFinding(const Finding& f) {
    return std::string(gradeWord(f.grade)) + "：" + f.text;
}

std::optional<std::uint32_t> parseFirmware(const std::string& text) {
    const auto dot = text.find('.');
    // Allows one or two characters on each side of the first dot. This also bounds the stoul calls
    // below, which cannot overflow on two digits.
    if (dot == std::string::npos || dot == 0 || dot > 2 || text.size() - dot - 1 < 1 ||
        text.size() - dot - 1 > 2)
        return std::nullopt;
    if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(dot), isDigit) ||
        !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(dot) + 1, text.end(), isDigit))
        return std::nullopt;
    std::string minor = text.substr(dot + 1);
    // A single minor digit means tenths: "3.6" is read as 3.60, not 3.06.
    if (minor.size() == 1) minor += '0';
    // The digits are parsed as hex on purpose, so that they stay readable in the result: "3.65"
    // gives 0x03 and 0x65, together 0x03650000.
    const std::uint32_t major =
        static_cast<std::uint32_t>(std::stoul(text.substr(0, dot), nullptr, 16));
    const std::uint32_t low = static_cast<std::uint32_t>(std::stoul(minor, nullptr, 16));
    return (major << 24) | (low << 16);
}

bool isValidTitleId(const std::string& id) {
    return id.size() == 9 && std::all_of(id.begin(), id.end(), isUpperOrDigit);
}

bool isTitleId(const std::string& text) {
    if (text.size() != 9) return false;
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = text[i];
        if (i < 4 ? (c < 'A' || c > 'Z') : !isDigit(c)) return false;
    }
    return true;
}

std::vector<Finding> installFindings(const PackageFacts& facts, const RuleOptions& options) {
    std::vector<Finding> out;
    titleIdRules(facts, out);
    appVerRules(facts, out);
    categoryRules(facts, out);
    pictureRules(facts, out);
    contentRules(facts, options, out);
    titleRules(facts, out);
    // Relies on Grade being declared in the order Error, Warning, Hint. The sort is stable, so
    // findings of one grade keep the order of the rule calls above.
    std::stable_sort(out.begin(), out.end(),
                     [](const Finding& x, const Finding& y) { return x.grade < y.grade; });
    return out;
}

std::string categoryName(const std::string& category) {
    if (category == "gd") return "游戏";
    if (category == "gp") return "补丁";
    if (category == "ac") return "追加内容";
    return category;
}

}  // namespace kestrow::install
