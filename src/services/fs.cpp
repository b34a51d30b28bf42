/*
 * Path, listing, move and name helpers on UTF-8 strings, over std::filesystem and platform::files.
 * Strings turn into paths in toPath and back in fromPath. Failures of the system calls come back
 * as false, nullopt, an empty value or a reason text, mostly through error_code. The listings
 * share forEachEntry and so one sorted order, which findInFolder relies on through listNames.
 * rename turns to moveByCopy when the target is on another drive. What a walk has already met is
 * held by the caller's VisitedFolders, not here.
 */
#include "services/fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/path_rules.h"
#include "platform/text_codec.h"
#include "services/text_util.h"

namespace stdfs = std::filesystem;

namespace kestrow::fs {

stdfs::path toPath(const std::string& utf8) {
    // The u8string tells the path constructor that the bytes are UTF-8; a plain std::string would
    // be read in the system's own narrow encoding, which on Windows need not be UTF-8.
    return stdfs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const stdfs::path& p) {
#ifdef _WIN32
    // The program joins and splits paths at "/"; Windows takes it too.
    std::u8string s = p.generic_u8string();
#else
    std::u8string s = p.u8string();
#endif
    return std::string(s.begin(), s.end());
}

bool exists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // The link itself is looked at, not its target, so a link that leads nowhere still exists here
    // and blocks moveByCopy. A lookup that fails reads as absent.
    auto st = stdfs::symlink_status(toPath(path), ec);
    return !ec && st.type() != stdfs::file_type::not_found && st.type() != stdfs::file_type::none;
}

bool isFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    auto st = stdfs::status(toPath(path), ec);
    // Links are followed, and whatever exists and is no folder counts, a pipe or device too;
    // passOverReason is the one that asks for a regular file.
    return !ec && stdfs::exists(st) && !stdfs::is_directory(st);
}

bool isDir(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return stdfs::is_directory(toPath(path), ec);
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
    std::error_code ec;
    auto n = stdfs::file_size(toPath(path), ec);
    if (ec) return std::nullopt;
    return n;
}

namespace {

enum class Want { Files, Folders, All };

// The folder's entries of the kind wanted, in the byte order of their UTF-8
// names: the same order on every system and file system (a folder's own
// order is its file system's: hash order on Linux, by name on Windows), so a
// batch takes its packages, and writes its records, alike everywhere.
template <typename F>
void forEachEntry(const std::string& folder, Want want, F&& f, bool linkedFolders = false) {
    std::error_code ec;
    stdfs::directory_iterator it(toPath(folder), ec), end;
    // A folder that cannot be opened gives no entries, so callers see the same as for an empty
    // one.
    if (ec) return;
    std::vector<std::pair<std::string, stdfs::path>> entries;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code ec2;
        // is_directory follows links, so a real folder needs the second test. A link that leads
        // nowhere is neither of the two and is listed among the files. ec2 keeps an entry's own
        // failure from ending the listing.
        bool realDir = it->is_directory(ec2) && !it->is_symlink(ec2);
        bool linkToDir = it->is_symlink(ec2) && it->is_directory(ec2);
        if (want == Want::Folders && !realDir && !(linkedFolders && linkToDir)) continue;
        if (want == Want::Files && (realDir || linkToDir)) continue;
        entries.emplace_back(fromPath(it->path().filename()), it->path());
    }
    // Bytes compare as unsigned: "Z" comes before "a", and both before "中".
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // f runs after the listing is complete, so it may add or remove entries in the folder without
    // upsetting the iteration.
    for (const auto& entry : entries) f(entry.second);
}

}  // namespace

bool VisitedFolders::first(const std::string& folder) {
    const auto st = folder.empty() ? std::nullopt : platform::files::infoOf(folder);
    if (!st || !st->folder()) return false;
    // Device and id name the folder, not its path, so one reached by two paths is first only once.
    return seen_.insert({st->device, st->id}).second;
}

std::vector<std::string> listFiles(const std::string& folder) {
    std::vector<std::string> out;
    forEachEntry(folder, Want::Files, [&](const stdfs::path& p) { out.push_back(fromPath(p)); });
    return out;
}

namespace {

bool tooLong(const std::string& path) { return platform::pathTooLong(path); }

}  // namespace

// Links to folders are listed only when visited is given: its memory of the folders met is what
// ends a walk round a link that points back up.
std::vector<std::string> listFolders(const std::string& folder, VisitedFolders* visited,
                                     std::vector<FileProblem>* passedOver) {
    std::vector<std::string> out;
    forEachEntry(
        folder, Want::Folders,
        [&](const stdfs::path& p) {
            std::string path = fromPath(p);
            // Listed by its folder, but no call on its path can reach it.
            if (tooLong(path)) {
                if (passedOver) passedOver->push_back({path, kWalkStep, kPathTooLong});
                return;
            }
            // A folder met before is dropped without a line in passedOver.
            if (!visited || visited->first(path)) out.push_back(std::move(path));
        },
        visited != nullptr);
    return out;
}

// An empty result means the file can be taken. errno is read straight after each kindOf, before
// another call can change it.
std::string passOverReason(const std::string& path) {
    if (tooLong(path)) return kPathTooLong;
    using Kind = platform::files::FileInfo::Kind;
    auto kind = platform::files::kindOf(path, false);
    if (!kind) return errno == ENAMETOOLONG ? kPathTooLong : kNoFileInfo;
    if (*kind == Kind::Link) {
        kind = platform::files::kindOf(path, true);
        if (!kind) {
            if (errno == ENAMETOOLONG) return kPathTooLong;
            // The link itself was found just above, so ENOENT here speaks of its target.
            return errno == ENOENT ? kLinkGoesNowhere : kNoFileInfo;
        }
    }
    return *kind == Kind::Regular ? std::string() : kNotRegularFile;
}

// Measured on the absolute path, since a short relative one can grow past the limit once the
// current folder is put before it.
std::string tooLongForSystem(const std::string& path) {
    if (!tooLong(normalPath(path))) return {};
    return "路径过长，系统无法使用：" + platform::displayPath(path);
}

std::vector<std::string> listNames(const std::string& folder) {
    std::vector<std::string> out;
    forEachEntry(folder, Want::All,
                 [&](const stdfs::path& p) { out.push_back(fromPath(p.filename())); });
    return out;
}

bool makeDir(const std::string& path) {
    std::error_code ec;
    stdfs::create_directory(toPath(path), ec);
    // Asking isDir, not create_directory's result, makes a folder that was already there a
    // success.
    return isDir(path);
}

bool makeDirs(const std::string& path) {
    std::error_code ec;
    // Parents made before a failure stay.
    stdfs::create_directories(toPath(path), ec);
    return isDir(path);
}

bool removeFile(const std::string& path) {
    std::error_code ec;
    auto p = toPath(path);
    auto st = stdfs::symlink_status(p, ec);
    // stdfs::remove would also delete an empty folder, hence the refusal. A link to a folder is
    // not refused: the link goes and its target stays.
    if (ec || st.type() == stdfs::file_type::directory) return false;
    return stdfs::remove(p, ec) && !ec;
}

bool removeTree(const std::string& path) {
    std::error_code ec;
    stdfs::remove_all(toPath(path), ec);
    // A path that was not there to begin with counts as removed.
    return !ec && !exists(path);
}

bool rename(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // MinGW's std::filesystem::rename lets Windows copy a file to another
    // drive under the target's own name as it goes; a move there is made
    // below instead, whole or not at all.
    if (platform::files::rename(from, to)) return true;
    const bool otherDrive = errno == EXDEV;
#else
    std::error_code ec;
    stdfs::rename(toPath(from), toPath(to), ec);
    if (!ec) return true;
    const bool otherDrive = ec == std::errc::cross_device_link;
#endif
    // Only files are moved to another drive; a folder gives false. moveByCopy refuses a target
    // that exists, whereas a rename within one drive on Linux replaces a file there.
    if (otherDrive && isFile(from) && !isDir(to)) return moveByCopy(from, to);
    return false;
}

bool moveByCopy(const std::string& from, const std::string& to) {
    if (!isFile(from) || exists(to)) return false;
    const std::string folder = parentOf(to);
    // The temporary file lies in the target's folder so that the last rename stays on one drive.
    // For "d/save.zip" the template is "d/.save.zip.part-XXXXXX", the form isPartialCopyName
    // recognises.
    std::string temp =
        (folder.empty() ? std::string(".") : folder) + kSep + "." + fileName(to) + ".part-XXXXXX";
    int fd = platform::files::createTemp(temp);
    if (fd < 0) return false;
    platform::files::close(fd);
    auto fail = [&] {
        removeFile(temp);
        return false;
    };
    // The copy is checked whole (its size, and flushed to the disk) before it
    // takes the target's name, so a full disk leaves no short file behind.
    if (!copyFile(from, temp)) return fail();
    // The source is measured after the copy, so one that grew or shrank meanwhile fails too.
    auto size = fileSize(from);
    if (!size || fileSize(temp) != size) return fail();
    fd = platform::files::openRead(temp);
    if (fd < 0) return fail();
    bool synced = platform::files::sync(fd);
    platform::files::close(fd);
    // Asked again because a copy can take long, and the rename below could replace a file that
    // appeared meanwhile.
    if (!synced || exists(to)) return fail();
    std::error_code ec;
    stdfs::rename(toPath(temp), toPath(to), ec);
    if (ec) return fail();
    if (removeFile(from)) return true;
    // The source could not be removed: the copy is taken back, so that a failed move does not
    // leave the file in both places.
    removeFile(to);
    return false;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
    const auto info = platform::files::infoOf(path, true);
    if (!info) return std::nullopt;
    // Filled by position: the order must follow FileIdentity's fields.
    return FileIdentity{info->size, info->mtimeSec, info->mtimeNsec, info->device, info->id};
}

bool isPartialCopyName(std::string_view name) {
    constexpr std::string_view kPart = ".part-";
    constexpr std::size_t kRandom = 6;  // the XXXXXX of the template
    // The shortest match has 14 characters, as in ".a.part-Ab12Cd": dot, one character of name,
    // ".part-" and six more, which may be anything.
    if (name.size() < 1 + 1 + kPart.size() + kRandom || name.front() != '.') return false;
    return name.substr(name.size() - kRandom - kPart.size(), kPart.size()) == kPart;
}

std::string makeTempDir(const std::string& prefix) {
    return platform::files::makeTempFolder(prefix);
}

bool copyFile(const std::string& from, const std::string& to) {
    return platform::files::copyFile(from, to);
}

std::string fileName(const std::string& path) {
#ifdef _WIN32
    auto pos = path.find_last_of("/\\");
#else
    auto pos = path.rfind(kSep);
#endif
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string parentOf(const std::string& path) {
    auto pos = path.rfind(kSep);
    // Text only, the disk is not asked: "a/b" gives "a", while "b" and "/b" both give "".
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

bool liesWithin(const std::string& folder, const std::string& path) {
    std::error_code ec;
    // Links and ".." are resolved as far as the path exists, so a path still to be made can be
    // asked about.
    const stdfs::path base = stdfs::weakly_canonical(toPath(folder), ec);
    if (ec || base.empty()) return false;
    const stdfs::path real = stdfs::weakly_canonical(toPath(path), ec);
    if (ec || real.empty()) return false;
    const stdfs::path rel = real.lexically_relative(base);
    // Compared by whole names: against "/a/b", "/a/b/c" gives "c" (within) and "/a/bc" gives
    // "../bc" (not). The folder itself gives "." and counts as within. An empty result means no
    // relation, as between two drives.
    return !rel.empty() && *rel.begin() != "..";
}

std::string normalPath(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    stdfs::path p = stdfs::absolute(toPath(path), ec);
    if (ec) p = toPath(path);
    // "." and ".." are folded as text, links unresolved: "/x/y/../z/" becomes "/x/z" wherever y
    // leads. The loop below leaves "/" alone.
    std::string out = fromPath(p.lexically_normal());
    while (out.size() > 1 && out.back() == kSep) {
        // "C:/" is a root; "C:" would name the current folder of drive C.
        if (out.size() == 3 && out[1] == ':') break;
        out.pop_back();
    }
    return out;
}

// A key for comparing paths: on Windows separators and case are evened out, elsewhere case tells
// files apart and the path stays as it is.
std::string comparablePath(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '\\', kSep);
    return upper(path);
#else
    return path;
#endif
}

namespace {

// The Unicode upper case of one code point beyond ASCII.
char32_t upperOf(char32_t cp) { return platform::upperCase(cp); }

}  // namespace

std::string upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            // ASCII is done by hand, whatever the locale.
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = text::decodeUtf8(s, i, cp);
        if (n == 0) {
            out += c;  // no UTF-8 here: the byte as it is
            ++i;
            continue;
        }
        // The upper case can take another number of bytes, so offsets into s do not hold in the
        // result.
        text::appendUtf8(out, upperOf(cp));
        i += n;
    }
    return out;
}

// Counts characters, not bytes: the last 2 of "a中b" are "中b", four bytes. A shorter text comes
// back whole.
std::string lastChars(std::string_view s, std::size_t n) {
    std::size_t pos = s.size();
    while (n > 0 && pos > 0) {
        --pos;
        // Step back over UTF-8 continuation bytes to the start of the character.
        while (pos > 0 && text::isUtf8Continuation(static_cast<unsigned char>(s[pos]))) --pos;
        --n;
    }
    return std::string(s.substr(pos));
}

// Three characters, with no look for a dot: "game.vpk" gives "VPK", "x.7z" gives ".7Z".
std::string kindOf(std::string_view path) { return upper(lastChars(path, 3)); }

std::string keptName(std::string name) {
#ifdef _WIN32
    // The loop below would empty these two; a name such as "..." does end up empty.
    if (name == "." || name == "..") return name;
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
#endif
    return name;
}

bool isPlainName(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    // Without the cast, bytes of UTF-8 characters would be negative where char is signed and be
    // refused as control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return text.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

std::string findInFolder(const std::string& folder, std::string_view rel) {
    std::string current = folder;
    std::size_t pos = 0;
    while (pos <= rel.size()) {
        std::size_t slash = rel.find('/', pos);
        if (slash == std::string_view::npos) slash = rel.size();
        const std::string part(rel.substr(pos, slash - pos));
        pos = slash + 1;
        // Doubled, leading or trailing slashes make empty parts, which are skipped; an empty rel
        // gives folder itself.
        if (part.empty()) continue;
        std::string exact = current + "/" + part;
#ifndef _WIN32  // Windows finds any case here: the listing gives the real name
        // The exact name wins where "Save" and "SAVE" can stand side by side.
        if (exists(exact)) {
            current = std::move(exact);
            continue;
        }
#endif
        const std::string wanted = upper(part);
        std::string found;
        // With several matches the first in byte order is taken, so the choice is the same on each
        // run.
        for (const auto& name : listNames(current))
            if (upper(name) == wanted) {
                found = name;
                break;
            }
        // One missing part gives the path as it was asked for, without the case already found for
        // earlier parts.
        if (found.empty()) return folder + "/" + std::string(rel);
        current += "/" + found;
    }
    return current;
}

}  // namespace kestrow::fs
