#include "classify/classify.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "services/archive_tool.h"
#include "services/folder_pick.h"
#include "services/fs.h"
#include "services/igb.h"
#include "services/records.h"
#include "services/sfo.h"
#include "services/text_file.h"
#include "services/tool_runner.h"

namespace kestrow::classify {

namespace {

// A folder name taken from the package's own data: a single plain name. A NUL
// character would cut the path short where the system reads it, so it counts
// as not plain too.
bool usableName(const std::string& name) {
    return fs::isPlainName(name) && name.find('\0') == std::string::npos;
}

// True when the two paths name one folder (links and spelling aside).
bool sameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    bool same = std::filesystem::equivalent(fs::toPath(a.empty() ? "." : a), fs::toPath(b), ec);
    return !ec && same;
}

// True when both are regular files of the same size and the same bytes.
bool sameContent(const std::string& a, const std::string& b) {
    if (!fs::isFile(a) || !fs::isFile(b)) return false;
    auto sizeA = fs::fileSize(a), sizeB = fs::fileSize(b);
    if (!sizeA || !sizeB || *sizeA != *sizeB) return false;
    std::ifstream inA(fs::toPath(a), std::ios::binary), inB(fs::toPath(b), std::ios::binary);
    if (!inA || !inB) return false;
    static constexpr std::size_t kBlock = 1 << 16;
    std::array<char, kBlock> bufA, bufB;
    std::uint64_t left = *sizeA;
    while (left > 0) {
        auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, kBlock));
        if (!inA.read(bufA.data(), n) || !inB.read(bufB.data(), n)) return false;
        if (!std::equal(bufA.begin(), bufA.begin() + n, bufB.begin())) return false;
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

ClassificationWindowState loadClassificationWindow(const std::string& programFolder) {
    ClassificationWindowState s;
    const std::string ini = programFolder + kSettingsFile;
    s.classificationFolder = paths::savedPath(ini, "msys2");
    s.vpkSource = paths::savedPath(ini, "sdk");
    return s;
}

std::string prefixHex(std::string_view hexText) {
    for (std::string_view marker : {std::string_view("67640000"), std::string_view("67700000")}) {
        auto pos = hexText.find(marker);
        if (pos == std::string_view::npos) continue;
        std::size_t start = pos + marker.size();
        std::size_t end = std::min(start + 4, hexText.size());
        end = std::min(end, hexText.find(marker, start));
        return std::string(hexText.substr(start, end - start));
    }
    return "0000";
}

std::optional<std::string> lookUpName(std::string_view tableText, const std::string& titleId) {
    const std::string key = titleId + "=";
    auto pos = tableText.find(key);
    if (pos == std::string_view::npos) return std::nullopt;
    std::size_t start = pos + key.size();
    std::size_t end = std::min(tableText.find("\r\n", start), tableText.find(key, start));
    end = std::min(end, tableText.size());
    return std::string(tableText.substr(start, end - start));
}

std::optional<std::string> readLookupTable(const std::string& file) {
    auto lines = textfile::readLines(file);
    if (!lines) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (i) text += "\r\n";
        text += (*lines)[i];
    }
    return text;
}

std::string replaceForbidden(std::string_view name) {
    static constexpr std::string_view kForbidden[] = {"/", "\\", ":", "|", "？",
                                                      "?", "*",  "<", ">", "\""};
    std::string out(name);
    for (std::string_view f : kForbidden) {
        for (auto pos = out.find(f); pos != std::string::npos; pos = out.find(f, pos + 1))
            out.replace(pos, f.size(), " ");
    }
    return out;
}

ClassificationDriver::ClassificationDriver(std::string programFolder, platform::Platform& platform,
                                           ClassificationView& view)
    : programFolder_(std::move(programFolder)), platform_(platform), view_(view) {}

namespace {

// The VPK files of a folder tree, for the progress of a batch over it.
int countVpks(const std::string& folder) {
    int n = 0;
    for (const auto& file : fs::listFiles(folder))
        if (fs::kindOf(fs::fileName(file)) == "VPK") ++n;
    for (const auto& sub : fs::listFolders(folder)) n += countVpks(sub);
    return n;
}

}  // namespace

void ClassificationDriver::start() {
    if (running_) return;
    auto& dialogs = *platform_.dialogs;
    if (view_.classificationFolder().empty()) {
        dialogs.message(kNoClassFolder);
        return;
    }
    const std::string source = view_.vpkSource();
    if (source.empty()) {
        dialogs.message(kNoVpkFolder);
        return;
    }
    const bool single = fs::isFile(source);
    if (single && fs::kindOf(source) != "VPK") {
        dialogs.message(kNotVpk);
        return;
    }
    if (!single && !fs::isDir(source)) return;  // names nothing: silent

    runner::ToolRunner runner(*platform_.processes, *platform_.pump, *platform_.toolWindows);
    auto tool = archive::makeArchiveTool(programFolder_, runner);
    running_ = true;
    count_ = 0;
    stop_ = false;
    handled_ = 0;
    total_ = single ? 1 : countVpks(source);
    view_.setFraction(0);
    if (single)
        fils1234(tool.get(), source);
    else
        fils123(tool.get(), source);
    view_.setProgress("");
    // A single file rebuilds the conversion's de-duplicated record, as the
    // conversion window does after its batches; a folder does not.
    if (single)
        records::DedupRecords(programFolder_ + kRecordFile, programFolder_ + kDedupRecordFile);
    running_ = false;
    view_.setFraction(1.0);
    dialogs.message(std::to_string(count_) + kDone);
}

void ClassificationDriver::fils123(archive::ArchiveTool* tool, const std::string& folder) {
    for (const auto& file : fs::listFiles(folder)) {
        if (stop_) return;
        // Small packages are done before the archive job waits live: let the
        // window repaint and take clicks between files all the same.
        if (platform_.pump) platform_.pump->processEvents();
        fils1234(tool, file);
    }
    // Listed after the files are done, so folders made meanwhile are walked too.
    for (const auto& sub : fs::listFolders(folder)) {
        if (stop_) return;
        fils123(tool, sub);
    }
}

void ClassificationDriver::fils1234(archive::ArchiveTool* tool, const std::string& path) {
    const std::string fileName = fs::upper(fs::fileName(path));
    if (fs::lastChars(fileName, 3) != "VPK") return;
    view_.setProgress(fileName + "处理中");

    const std::string workFile = programFolder_ + kWorkFile;
    fs::removeFile(workFile);
    // A work file that could not be deleted belongs to an earlier package and
    // must not classify this one.
    if (!fs::exists(workFile) && tool) {
        archive::RunOptions opt;
        opt.style = platform::WindowStyle::Hidden;
        opt.spaceAfterToolName = true;  // the 7-Zip form of this step: "...7z.exe " e ...
        opt.cancel = &stop_;
        tool->extractOne(path, programFolder_ + kWorkFolder, kInnerParamSfo, opt);
        if (stop_) return;  // stopped: the VPK stays where it is, uncounted
        if (fs::isFile(workFile)) place(path, fileName);
    }

    view_.setProgress(fileName + "处理结束");
    ++count_;
    // Files moved into a classification folder below the VPK folder are met
    // again by the walk; the bar stays short of full until the batch ends.
    if (handled_ < total_) ++handled_;
    if (total_ > 0 && handled_ < total_) view_.setFraction(static_cast<double>(handled_) / total_);
}

// Moves the VPK into its folder from the extracted param.sfo; leaves it where
// it is whenever a step fails.
void ClassificationDriver::place(const std::string& path, const std::string& fileName) {
    const std::string app = programFolder_;
    sfo::SfoTail tail = sfo::ReadSfoTail(app + kWorkFile, 2);
    if (!tail.ok) return;  // an empty or malformed param.sfo: nothing to classify by
    const std::string titleId = text::iGBOrEmpty(tail.second);

    const std::string hex = prefixHex(tail.hexText);
    const bool classifiable = hex != "0000";
    const std::string contentPrefix = classifiable ? text::iGBOrEmpty(hex) : std::string();

    std::string nameSuffix;
    if (view_.useLookupTable()) {
        if (auto table = readLookupTable(app + kLookupTable))
            if (auto name = lookUpName(*table, titleId)) nameSuffix = "_" + replaceForbidden(*name);
    }

    if (!usableName(titleId) || (classifiable && !usableName(contentPrefix))) return;
    const std::string root = view_.classificationFolder();
    if (root.empty()) return;  // emptied during the batch
    const std::string classFolder = root + fs::kSep + (classifiable ? contentPrefix : kUnclassified);
    const std::string titleFolder = classFolder + fs::kSep + titleId + nameSuffix;
    const std::string target = titleFolder + fs::kSep + fileName;
    if (!fs::exists(classFolder)) fs::makeDir(classFolder);
    if (!fs::exists(titleFolder)) fs::makeDir(titleFolder);

    // A VPK already in its title folder is its own target (names compared
    // without case, as NAME.VPK is what it would be called there): it is no
    // duplicate of itself and stays as it is.
    if (sameFolder(fs::parentOf(path), titleFolder)) return;

    if (!fs::exists(target)) {
        fs::rename(path, target);
        return;
    }
    const std::string mode = view_.duplicateMode();
    if (mode == kDeleteDuplicates) {
        // Only a true copy goes; a different package of the same name stays.
        if (sameContent(path, target)) fs::removeFile(path);
    } else if (mode == kRenameDuplicates) {
        if (!fs::exists(target)) {
            fs::rename(path, target);
            return;
        }
        for (unsigned long n = 0;; ++n) {
            std::string candidate = titleFolder + fs::kSep + fileName + "_" + std::to_string(n) + ".vpk";
            if (!fs::exists(candidate)) {
                fs::rename(path, candidate);
                return;
            }
        }
    }
    // "不操作" and any other text: the VPK stays.
}

}  // namespace kestrow::classify
