#pragma once
// A conversion window stand-in for tests of whole conversions: a program
// folder (with the 7-Zip engine when asked), a save root and a source folder
// in a temporary folder, the scripted dialogs and the batch driver.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "convert/batch.h"
#include "fixtures/engines.h"
#include "fixtures/fake_platform.h"
#include "fixtures/run_program.h"
#include "fixtures/sfo_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tree_listing.h"
#include "fixtures/vpk_builder.h"
#include "platform/program_folder.h"
#include "platform/text_codec.h"
#include "services/fs.h"

namespace kestrow::convert::test {

using namespace kestrow::test;

class RecordingView : public ConversionView {
public:
    ConversionOptions opt;
    std::vector<std::string> statuses, counts;
    std::vector<FileProblem> problems;
    std::vector<double> progress;
    std::function<void(const std::string&)> onStatus;  // a click as the status changes
    ConversionOptions options() override { return opt; }
    void setStatus(const std::string& t) override {
        statuses.push_back(t);
        if (onStatus) onStatus(t);
    }
    void setCount(const std::string& t) override { counts.push_back(t); }
    void setProblems(const std::vector<FileProblem>& p) override { problems = p; }
    void setProgress(double f) override { progress.push_back(f); }
};

// Files by path (relative to some root) and their bytes. kZip stands for a
// ZIP the conversion wrote, whose size depends on the engine.
using Files = std::map<std::string, std::string>;
inline const std::string kZip = "<zip>";

// Files and folders as listTree prints them; parent folders are added.
inline std::vector<std::string> render(const Files& files,
                                       const std::vector<std::string>& emptyFolders = {}) {
    std::set<std::string> lines;
    auto addParents = [&](std::string p) {
        for (auto pos = p.rfind('/'); pos != std::string::npos; pos = p.rfind('/')) {
            p.resize(pos);
            lines.insert(p + "/");
        }
    };
    for (const auto& [path, bytes] : files) {
        lines.insert(path + " " +
                     (bytes == kZip ? std::string("zip") : std::to_string(bytes.size())));
        addParents(path);
    }
    for (const auto& f : emptyFolders) {
        lines.insert(f + "/");
        addParents(f);
    }
    return {lines.begin(), lines.end()};
}

// listTree of root with the sizes of ZIP and VPK files written as "zip".
inline std::vector<std::string> treeOf(const std::string& root) {
    std::vector<std::string> out;
    for (auto line : listTree(root)) {
        auto space = line.rfind(' ');
        if (space != std::string::npos && line.back() != '/') {
            std::string up = fs::upper(line.substr(0, space));
            auto endsWith = [&](const char* s) {
                std::string t(s);
                return up.size() >= t.size() && up.compare(up.size() - t.size(), t.size(), t) == 0;
            };
            if (endsWith(".ZIP") || endsWith(".VPK")) line = line.substr(0, space) + " zip";
        }
        out.push_back(line);
    }
    return out;
}

// A ZIP's file entries (folder entries left out: the engines differ there).
inline std::vector<std::string> zipFiles(const std::string& zip) {
    std::vector<std::string> out;
    for (const auto& e : listZip(zip))
        if (e.back() != '/') out.push_back(e);
    return out;
}

inline Files withPrefix(const Files& files, const std::string& prefix) {
    Files out;
    for (const auto& [p, b] : files) out[prefix + p] = b;
    return out;
}

inline ArchiveEntries entriesOf(const Files& files, const std::string& prefix = "") {
    ArchiveEntries out;
    for (const auto& [p, b] : files) out.emplace_back(prefix + p, b);
    return out;
}

// A game as a VPK holds it: param.sfo, icon, picture, eboot.bin, a clean
// module, the link file and the three DLC folders.
inline Files gameFiles(const std::string& titleId = "PCSE00000",
                       const std::string& eboot = moduleBytes(4096)) {
    return {
        {"sce_sys/param.sfo", appSfo(titleId, "Some Game")},
        {"sce_sys/icon0.png", "ICON0"},
        {"sce_sys/pic0.png", "PIC-0"},
        {"sce_sys/livearea/contents/bg.png", "BG"},
        {"eboot.bin", eboot},
        {"module/clean.suprx", moduleBytes(256)},
        {"databin/base.lnk", "LINK"},
        {"addcont/PCSE00000/ADD1/data.bin", "DLC-DATA"},
        {"addcont_plain/a.bin", "PLAIN"},
        {"addcont_mai/b.bin", "MAI"},
    };
}

// Moves every key that starts with from to start with to.
inline Files moved(const Files& files, const std::string& from, const std::string& to) {
    Files out;
    for (const auto& [p, b] : files)
        out[p.rfind(from, 0) == 0 ? to + p.substr(from.size()) : p] = b;
    return out;
}

// The system's file-system facts, but for case: the save root reads as one
// that ignores case (as on Windows) unless caseApart says otherwise, so the
// copies beside a game keep the names each layout gives them there.
class CaseBlindFileSystem : public platform::SystemFreeSpace {
public:
    bool caseApart = false;
    bool tellsCaseApart(const std::string&) override { return caseApart; }
};

// The pump waits at most 2 ms whatever is asked, so the 700 ms look-up wait
// costs nothing; pump.onWait runs at every wait (a click "during" the batch).
class ConversionHarness : public FakePlatform {
public:
    ConversionHarness() {
        pump.maxSleepMs = 2;
        platform.freeSpace = &fileSystem;
    }

    CaseBlindFileSystem fileSystem;
    TempDir dir;
    std::string app;
    std::string save;
    std::string src;
    RecordingView view;
    std::unique_ptr<ConversionDriver> driver;

    // False when the engine cannot be had here (no 7zz).
    bool setUp(Engine engine) {
        app = makeProgramFolder(dir / "app");
        if (!engineAvailable(engine) || !installEngine(engine, app)) return false;
        save = dir.mkdir("save");
        src = dir.mkdir("src");
        view.opt.saveRoot = save;
        view.opt.sourceFolder = src;
        driver = std::make_unique<ConversionDriver>(app, platform, view);
        return true;
    }

    // Empties the save root and the source folder and the record.
    void reset() {
        fs::removeTree(save);
        fs::removeTree(src);
        fs::removeTree(src + "完成转换vpk文件夹");
        fs::makeDir(save);
        fs::makeDir(src);
        fs::removeFile(app + platform::kConversionRecord);
        dialogs.shown.clear();
        view.statuses.clear();
        view.counts.clear();
    }

    std::string writeArchive(const std::string& rel, const ArchiveEntries& entries) {
        std::string path = dir / rel;
        fs::makeDirs(fs::parentOf(path));
        writeZip(path, entries);
        return path;
    }

    void convert() { driver->start(); }

    std::vector<std::string> saveTree() const { return treeOf(save); }
    std::vector<std::string> recordLines() const {
        auto text = platform::gbkToUtf8(readFile(app + platform::kConversionRecord));
        std::vector<std::string> out;
        for (std::size_t pos = 0; pos < text.size();) {
            auto end = text.find("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return out;
    }
    std::string finalMessage() const {
        auto m = dialogs.messages();
        return m.empty() ? "" : m.back();
    }
    std::vector<std::string> questions() const {
        std::vector<std::string> out;
        for (const auto& s : dialogs.shown)
            if (s.kind == "yesno") out.push_back(s.title + "|" + s.text);
        return out;
    }
};

}  // namespace kestrow::convert::test
