/*
 * Looks into a game package without unpacking it to disk: it lists the archive's entries, keeps
 * the bytes of a few in memory, and judges from both whether a game is there and what is wrong
 * with it. peekPackage sends a ZIP to listZip and anything else to listOther; both fill one
 * Listing, and a reason left in why ends the peek. judgeGame then works from the list of files and
 * a callback for kept bytes. Lookups by path use upper-cased names, and a file's place in
 * Listing::files ties its name, size and kept bytes together.
 */
#include "archive/package_peek.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <map>

#include "archive/entry_names.h"
#include "archive/libarchive_reader.h"
#include "archive/library_words.h"
#include "archive/rar_headers.h"
#include "archive/volumes.h"
#include "archive/zip_reader.h"
#include "platform/files.h"
#include "platform/path_rules.h"
#include "services/fs.h"
#include "services/sfo.h"
#include "services/transfer_rules.h"

namespace kestrow::archive {

namespace {

using Names = std::vector<std::string>;

// Tests only the end of the name, in any case: "eboot.bin" matches, and so does "old_eboot.bin".
// judgeGame looks for the exact name afterwards, so a folder found through the longer name can
// still be reported as lacking eboot.bin.
bool endsWithEboot(const std::string& name) {
    const std::string last = fs::upper(name);
    return last.size() >= 9 && last.compare(last.size() - 9, 9, "EBOOT.BIN") == 0;
}

// The key form for byUpper and the SCE_SYS lookups: {"a", "Sce_sys", "icon0.png"} gives
// "A/SCE_SYS/ICON0.PNG".
std::string upperPath(const Names& names) { return fs::upper(detail::joinedNames(names)); }

// What a peek reads of an entry: the whole of a param.sfo or an icon0.png
// (each up to its limit), the first bytes of another picture; nothing of
// the rest.
enum class Want { Nothing, Sfo, Icon, Head };

Want wantOf(const Names& names) {
    if (names.size() < 2) return Want::Nothing;
    const std::string last = fs::upper(names.back());
    // The loop stops before the last name, so a file itself called sce_sys does not count as the
    // folder. i + 2 == size means the file lies directly in sce_sys: for a/sce_sys/param.sfo, i is
    // 1 and the size is 3. Other PNGs count at any depth below it, such as
    // sce_sys/livearea/contents/bg.png.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (fs::upper(names[i]) != "SCE_SYS") continue;
        if (i + 2 == names.size() && last == "PARAM.SFO") return Want::Sfo;
        if (i + 2 == names.size() && last == "ICON0.PNG") return Want::Icon;
        if (last.size() > 4 && last.compare(last.size() - 4, 4, ".PNG") == 0) return Want::Head;
    }
    return Want::Nothing;
}

// The number of bytes to keep for each kind; Nothing gives 0, though both readers drop such
// entries before they ask for data.
std::size_t limitOf(Want want) {
    switch (want) {
        case Want::Sfo: return sfo::kMaxSfoBytes;
        case Want::Icon: return kMaxIconBytes;
        case Want::Head: return install::kPictureHeadBytes;
        case Want::Nothing: break;
    }
    return 0;
}

// The bytes of one entry as far as a peek keeps them.
struct Kept {
    std::string bytes;
    bool whole = false;  // every byte of the entry is in bytes
};

// The files of a package by name, and what was kept of the wanted ones.
struct Listing {
    // files and sizes grow together in add and must stay the same length, since one index serves
    // both. Entries are only appended, so a place handed out by add stays valid as a key of kept.
    std::vector<Names> files;
    std::vector<std::uint64_t> sizes;            // of each of files, as declared
    std::map<std::string, std::size_t> byUpper;  // the later of two with one name wins
    std::map<std::size_t, Kept> kept;            // by place in files
    std::uint64_t bytes = 0;
    std::size_t entries = 0;  // every entry: files, folders, links
    EntryNameRule nameRule;

    // Returns the new file's place. A repeated name, compared without case, moves byUpper to the
    // newer place, while the older file stays in files and sizes.
    std::size_t add(Names names, std::uint64_t size) {
        files.push_back(std::move(names));
        sizes.push_back(size);
        byUpper[upperPath(files.back())] = files.size() - 1;
        return files.size() - 1;
    }
    // Expects an upper-cased path. nullptr means either that no file has the name or that its
    // bytes were not kept; callers cannot tell the two apart here.
    const Kept* find(const std::string& upper) const {
        auto it = byUpper.find(upper);
        if (it == byUpper.end()) return nullptr;
        auto k = kept.find(it->second);
        return k == kept.end() ? nullptr : &k->second;
    }
};

// Reads the wanted entries of a ZIP through the ZIP reader, which checks
// their records and CRCs as it reads.
class ZipPeek : public zip::EntryJob {
public:
    // out is held by reference and filled in end, so the map must outlive the job.
    ZipPeek(std::map<std::size_t, Want> wanted, std::map<std::size_t, Kept>& out)
        : wanted_(std::move(wanted)), out_(out) {}
    void workers(unsigned) override {}
    bool wants(std::size_t entry) const override { return wanted_.count(entry) > 0; }
    zip::EntrySink* begin(std::size_t entry, unsigned) override {
        // One sink serves all entries in turn, so begin and end of one entry must not interleave
        // with those of another; listZip sets one thread for this reason.
        sink_ = Sink{limitOf(wanted_.at(entry)), {}, false};
        return &sink_;
    }
    void end(std::size_t entry, unsigned, zip::EntryStatus status, const std::string&) override {
        // A picture's head is all a peek wants: its sink stops the entry.
        const bool head = wanted_.at(entry) == Want::Head;
        // An entry that fails in some other way leaves nothing in out_, so a param.sfo with a bad
        // CRC later shows up as present but unread. A picture's head stopped by its own sink is
        // kept with whole set to false.
        if (status == zip::EntryStatus::Ok ||
            (head && status == zip::EntryStatus::SinkFailed && !sink_.over))
            out_[entry] = {std::move(sink_.bytes), status == zip::EntryStatus::Ok};
    }

private:
    struct Sink : zip::EntrySink {
        Sink() = default;
        Sink(std::size_t l, std::string b, bool o) : limit(l), bytes(std::move(b)), over(o) {}
        bool write(const unsigned char* data, std::size_t size) override {
            // Cannot wrap below zero, because no append goes past limit. With a limit of 100 and
            // 64 bytes held, room is 36: a block of 36 is accepted, while a block of 40 adds 36
            // bytes and stops the entry.
            const std::size_t room = limit - bytes.size();
            bytes.append(reinterpret_cast<const char*>(data), std::min(size, room));
            if (size <= room) return true;
            // Past the limit: a param.sfo or an icon too large to keep.
            over = limit != install::kPictureHeadBytes;
            return false;
        }
        std::size_t limit = 0;
        std::string bytes;
        bool over = false;
    };
    std::map<std::size_t, Want> wanted_;
    std::map<std::size_t, Kept>& out_;
    Sink sink_;
};

void listZip(const std::string& path, Listing& listing, std::string& why, bool vpk) {
    auto opened = zip::ZipArchive::open(path, &why);
    if (!opened) return;
    const auto& entries = opened->directory().entries;
    listing.entries = entries.size();
    listing.nameRule.reserve(entries.size(), zip::nameBytes(opened->directory()));
    std::map<std::size_t, std::size_t> fileOfEntry;  // entry -> place in files
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Size, entry count and name rule cover folders, links and refused paths too; only plain
        // files with a usable path go on into the listing.
        const auto& e = entries[i];
        listing.bytes += e.size;
        listing.nameRule.add(opened->utf8Name(i), zip::isFolderEntry(e));
        if (zip::isFolderEntry(e) || zip::isLinkEntry(e)) continue;
        Names names;
        if (!detail::entryPathNames(opened->utf8Name(i), names)) continue;
        fileOfEntry[i] = listing.add(std::move(names), e.size);
    }
    // Only the entries of the game's own sce_sys are read.
    const auto game = gameFolderIn(listing.files, vpk || gameAtTop(listing.files));
    if (!game) return;
    // An empty prefix stands for a game at the top of the archive and matches all paths. The
    // trailing slash keeps a game in "AB" from matching files in "ABC".
    const std::string prefix = game->empty() ? "" : upperPath(*game) + "/";
    std::map<std::size_t, Want> wanted;
    std::map<std::size_t, std::size_t> entryOfFile;
    for (const auto& [entry, file] : fileOfEntry) {
        const Names& names = listing.files[file];
        const Want want = wantOf(names);
        if (want == Want::Nothing) continue;
        const std::string upper = upperPath(names);
        if (upper.compare(0, prefix.size(), prefix) != 0) continue;
        // Without this check the older of two entries with one name would be read as well, though
        // lookups by name never reach it.
        if (listing.byUpper.at(upper) != file) continue;  // a later entry of the name wins
        wanted[entry] = want;
        entryOfFile[entry] = file;
    }
    std::map<std::size_t, Kept> byEntry;
    ZipPeek job(wanted, byEntry);
    zip::ReadOptions options;
    options.threads = 1;
    zip::readEntries(path, *opened, job, options);
    // The ZIP reader counts entries, the listing counts files: folders, links and refused paths
    // make the two numberings differ, so the keys are translated here.
    for (auto& [entry, kept] : byEntry) listing.kept[entryOfFile.at(entry)] = std::move(kept);
}

// The first limit bytes of the entry libarchive stands at, whole when the
// entry has no more.
Kept readKept(struct archive* a, std::size_t limit) {
    Kept kept;
    for (;;) {
        const void* buf = nullptr;
        std::size_t got = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &buf, &got, &offset);
        if (r == ARCHIVE_EOF) {
            kept.whole = true;
            return kept;
        }
        if (r != ARCHIVE_OK || offset != static_cast<la_int64_t>(kept.bytes.size())) return kept;
        const std::size_t room = limit - kept.bytes.size();
        kept.bytes.append(static_cast<const char*>(buf), std::min(got, room));
        if (got > room) return kept;
    }
}

// One entry of a RAR or 7z into the listing, a wanted entry's bytes kept as
// they pass (an archive in one solid block has to be unpacked up to them
// anyway).
void listEntry(struct archive* a, struct archive_entry* e, Listing& listing) {
    ++listing.entries;
    // A size the header leaves unset counts as 0, and a negative one is raised to 0 below, so the
    // unsigned total cannot jump to a huge value.
    const auto size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    listing.bytes += static_cast<std::uint64_t>(std::max<la_int64_t>(size, 0));
    const auto type = archive_entry_filetype(e);
    listing.nameRule.add(detail::entryPath(e), type == AE_IFDIR);
    // An entry with no type set reports 0 and is taken for a plain file.
    if ((type != AE_IFREG && type != 0) || detail::isLinkEntry(e)) return;
    Names names;
    if (!detail::entryPathNames(detail::entryPath(e), names)) return;
    // Has to be worked out before add, which moves names away.
    const Want want = wantOf(names);
    const std::size_t file =
        listing.add(std::move(names), static_cast<std::uint64_t>(std::max<la_int64_t>(size, 0)));
    if (want == Want::Nothing) return;
    const std::size_t limit = limitOf(want);
    // libarchive hands out an entry's data only until the next header is read, so the bytes are
    // taken now. The game folder is not known yet at this point, which is why wanted files are
    // kept from any folder and picked by prefix later.
    Kept kept = readKept(a, limit);
    // A picture's head counts when it is complete to the limit or the whole file is shorter. A
    // read that broke off earlier is dropped, and so is a param.sfo or icon over its limit.
    if (kept.whole || (want == Want::Head && kept.bytes.size() == limit))
        listing.kept[file] = std::move(kept);
}

// A RAR's or 7z's entries in order through libarchive, each volume of a set.
void listOther(const std::string& path, Listing& listing, std::string& why) {
    const VolumeSet set = volumeSet(path);
    if (!set.missing.empty()) {
        why = "分卷不全：缺少 " + platform::displayPath(set.missing);
        // Checked before opening, so the user is told which volume is absent instead of getting a
        // read error from the middle of the set.
        return;
    }
    // A RAR set cut between entries: the extraction refuses it.
    why = cutSetProblem(readRarHeaders(set.files)) + detail::sevenZipStartProblem(path);
    if (!why.empty()) return;
    std::string error;
    detail::ReaderPtr a = detail::openArchive(set.files, nullptr, 64 << 10, &error);
    if (!a) {
        why = "无法打开压缩包：" + detail::libraryWords(error);
        return;
    }
    int failures = 0;
    for (;;) {
        struct archive_entry* e = nullptr;
        // Only the first unreadable header's words are kept. They matter if the archive turns out
        // to be Broken, where the return leaves them in why and peekPackage gives up.
        const auto header = detail::nextHeader(a.get(), &e, failures, [&](const std::string& w) {
            if (why.empty()) why = w;
        });
        if (header == detail::Header::End) break;
        if (header == detail::Header::Broken) return;
        // e is null after a header that could not be read; the loop then tries the next one.
        if (e) listEntry(a.get(), e, listing);
    }
    // A header that could not be read was said; the entries read are kept.
    why.clear();
}

}  // namespace

// The whole path has to match, in any case: a param.sfo inside game/sce_sys does not make a top
// layout.
bool gameAtTop(const std::vector<std::vector<std::string>>& files) {
    return std::any_of(files.begin(), files.end(),
                       [](const Names& n) { return upperPath(n) == "SCE_SYS/PARAM.SFO"; });
}

// Gives the folder that holds the game, an empty list for the top of the archive, or nullopt when
// no name ends in EBOOT.BIN. With a/eboot.bin, a/b/eboot.bin and c/eboot.bin, the folder a/b is
// hidden by a, and c wins over a as the last in order.
std::optional<std::vector<std::string>> gameFolderIn(
    const std::vector<std::vector<std::string>>& files, bool topLayout) {
    if (topLayout) return Names{};
    std::vector<Names> folders;
    for (const auto& f : files)
        if (!f.empty() && endsWithEboot(f.back())) folders.emplace_back(f.begin(), f.end() - 1);
    // True only for a strictly higher folder, so two equal folders do not hide each other. An
    // eboot at the top gives an empty folder, which lies above all others and hides them. Names
    // are compared with their case here.
    auto above = [](const Names& outer, const Names& in) {
        return outer.size() < in.size() && std::equal(outer.begin(), outer.end(), in.begin());
    };
    std::optional<Names> last;
    for (const auto& f : folders) {
        const bool hidden = std::any_of(folders.begin(), folders.end(),
                                        [&](const Names& o) { return above(o, f); });
        // Taking the greatest path, not the last one seen, makes the choice independent of the
        // order of the entries.
        if (!hidden && (!last || *last < f)) last = f;
    }
    return last;
}

// prefix must be upper-cased and either empty or ended by "/", as has and headOf are asked for
// upper-cased paths. A picture without kept bytes is left out of facts. The substr cuts an icon
// kept whole to the same length as the other heads.
void gatherGameFacts(const std::string& prefix, const std::function<bool(const std::string&)>& has,
                     const std::function<const std::string*(const std::string&)>& headOf,
                     install::PackageFacts& facts) {
    for (const char* name : install::kSysPictures)
        if (const std::string* head = headOf(prefix + "SCE_SYS/" + fs::upper(name)))
            facts.pictures.emplace_back(name, head->substr(0, install::kPictureHeadBytes));
    facts.steroidModule = has(prefix + "SCE_MODULE/STEROID.SUPRX");
    facts.packageFiles =
        has(prefix + "SCE_SYS/PACKAGE/HEAD.BIN") || has(prefix + "SCE_SYS/PACKAGE/WORK.BIN");
}

// Needs no archive, only names, sizes and the kept callback, which may return nullptr for a file
// without usable bytes. That case adds no finding here; sfoFile is still set so that the caller
// can report it. The facts are filled from param.sfo and the pictures first, because
// installFindings judges them afterwards.
GameJudgement judgeGame(const std::vector<std::vector<std::string>>& files,
                        const std::vector<std::uint64_t>& sizes, bool vpk,
                        const std::function<const std::string*(std::size_t)>& kept,
                        const install::RuleOptions& options) {
    using install::Grade;
    GameJudgement j;
    // upper-cased path -> place in files (the later of two with one name wins)
    std::map<std::string, std::size_t> byUpper;
    for (std::size_t i = 0; i < files.size(); ++i) byUpper[upperPath(files[i])] = i;
    const auto game = gameFolderIn(files, vpk || gameAtTop(files));
    if (!game) {
        j.findings.push_back({Grade::Error, "找不到游戏：压缩包中没有 EBOOT.BIN"});
        return j;
    }
    j.gameFound = true;
    const std::string prefix = game->empty() ? "" : upperPath(*game) + "/";
    auto sfo = byUpper.find(prefix + "SCE_SYS/PARAM.SFO");
    if (sfo == byUpper.end()) {
        j.findings.push_back({Grade::Error, "缺少 sce_sys/param.sfo"});
    } else {
        j.sfoFile = sfo->second;
        if (const std::string* bytes = kept(sfo->second))
            for (auto& fault : install::readSfoFacts(*bytes, j.facts))
                j.findings.push_back({Grade::Error, std::move(fault)});
    }
    if (!byUpper.count(prefix + "EBOOT.BIN"))
        j.findings.push_back({Grade::Error, "缺少 eboot.bin"});
    gatherGameFacts(
        prefix, [&](const std::string& upper) { return byUpper.count(upper) > 0; },
        [&](const std::string& upper) -> const std::string* {
            auto it = byUpper.find(upper);
            return it == byUpper.end() ? nullptr : kept(it->second);
        },
        j.facts);
    for (auto& f : installFindings(j.facts, options)) j.findings.push_back(std::move(f));
    const auto depth = static_cast<std::ptrdiff_t>(game->size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Collects what lies below the game folder, with paths relative to it: for a game in a/b,
        // the file a/b/sce_sys/param.sfo becomes sce_sys/param.sfo. The length check comes first
        // so that std::equal cannot run past the end of names. A missing size counts as 0.
        const Names& names = files[i];
        if (names.size() > game->size() && std::equal(game->begin(), game->end(), names.begin()))
            j.gameFiles.push_back({detail::joinedNames(Names(names.begin() + depth, names.end())),
                                   i < sizes.size() ? sizes[i] : 0});
    }
    for (auto& f : install::transferFindings(j.gameFiles)) j.findings.push_back(std::move(f));
    return j;
}

// Goes by the first bytes of the file, not its name. A file that cannot be opened or read gives no
// warning, since the view is then empty and matches neither signature. RAR and RAR5 share these
// six bytes, so one comparison covers both.
std::string vpkFormatWarning(const std::string& path) {
    if (fs::kindOf(path) != "VPK") return {};
    const int fd = platform::files::openRead(path);
    if (fd < 0) return {};
    char head[8] = {};
    const std::int64_t got = platform::files::readAt(fd, head, sizeof head, 0);
    platform::files::close(fd);
    const std::string_view sig(head, got > 0 ? static_cast<std::size_t>(got) : 0);
    const char* format = sig.substr(0, 6) == std::string_view("Rar!\x1a\x07", 6)         ? "RAR"
                         : sig.substr(0, 6) == std::string_view("7z\xBC\xAF\x27\x1C", 6) ? "7z"
                                                                                         : nullptr;
    if (!format) return {};
    return std::string("这个 vpk 实际是 ") + format +
           " 压缩包，不是 ZIP：掌机上的安装程序只能打开 ZIP 格式的 vpk（转换不受影响）";
}

// When why is set, the other fields stay at their defaults. When no game is found, the name
// findings, sizes and layout are still returned, but judgeGame's own finding is not copied;
// gameFound tells the caller.
PackagePeek peekPackage(const std::string& path, bool vpk) {
    PackagePeek peek;
    Listing listing;
    if (zip::readAsZip(path))
        listZip(path, listing, peek.why, vpk);
    else
        listOther(path, listing, peek.why);
    if (!peek.why.empty()) return peek;
    peek.findings = listing.nameRule.findings();
    peek.nameError = listing.nameRule.firstError();
    if (vpk)
        if (std::string w = vpkFormatWarning(path); !w.empty())
            peek.findings.push_back({install::Grade::Warning, std::move(w)});
    peek.unpackedBytes = listing.bytes;
    peek.empty = listing.entries == 0;
    peek.top = vpk || gameAtTop(listing.files);
    // A param.sfo counts only whole; of a picture its first bytes do.
    const auto keptBytes = [&](std::size_t file) -> const std::string* {
        auto k = listing.kept.find(file);
        if (k == listing.kept.end()) return nullptr;
        if (!k->second.whole && wantOf(listing.files[file]) == Want::Sfo) return nullptr;
        return &k->second.bytes;
    };
    // Runs on the same files and the same top-layout choice as the prefix worked out further down,
    // so both mean the same folder.
    GameJudgement judged = judgeGame(listing.files, listing.sizes, vpk, keptBytes);
    if (!judged.gameFound) return peek;
    peek.gameFound = true;
    peek.facts = std::move(judged.facts);
    if (judged.sfoFile) {
        peek.sfoFound = true;
        // Three outcomes are kept apart: no param.sfo (sfoFound false), one that is there but has
        // no whole bytes (the finding below), and one that was read.
        if (const std::string* sfo = keptBytes(*judged.sfoFile)) {
            peek.sfo = *sfo;
            peek.sfoRead = true;
        } else {
            peek.findings.push_back({install::Grade::Error, "param.sfo 读不出或过大"});
        }
    }
    for (auto& f : judged.findings) peek.findings.push_back(std::move(f));
    peek.gameFiles = std::move(judged.gameFiles);
    // Cannot be empty here: judged.gameFound came from the same call with the same arguments, so
    // the dereference below needs no check.
    const auto game = gameFolderIn(listing.files, peek.top);
    const std::string prefix = game->empty() ? "" : upperPath(*game) + "/";
    // A cut-off image is of no use for display, so icon0 stays unset unless the whole file was
    // kept.
    if (const Kept* icon = listing.find(prefix + "SCE_SYS/ICON0.PNG"); icon && icon->whole)
        peek.icon0 = icon->bytes;
    return peek;
}

}  // namespace kestrow::archive
