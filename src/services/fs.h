#pragma once
// File-system helpers on UTF-8 path texts. Paths travel through the program as
// UTF-8 strings, joined the way the windows join them ("app" + "/bin/Ver.ini");
// these helpers are the one place that turns them into std::filesystem paths.
// None of them throws: a failure is a false, an empty result or a nullopt.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/file_problem.h"

namespace kestrow::fs {

std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& p);

// The platform's separator as the windows join paths with it.
inline constexpr char kSep = '/';

// Something of that name is there (file, folder or link, hidden ones too).
bool exists(const std::string& path);
// A file (not a folder) of that name is there.
bool isFile(const std::string& path);
bool isDir(const std::string& path);
std::optional<std::uint64_t> fileSize(const std::string& path);

// Full paths of the folder's files (everything but folders), in the byte
// order of their UTF-8 names on every system; hidden files included. Empty when it cannot be listed.
std::vector<std::string> listFiles(const std::string& folder);
// The real folders a walk has met, by device and inode, so a walk that follows
// links to folders takes each real folder at most once and no link loop can
// trap it.
class VisitedFolders {
public:
    // True the first time the real folder behind path (links followed) is met;
    // false for a folder met before and for anything that is no folder.
    bool first(const std::string& folder);

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
};

// Full paths of the folder's subfolders, in the order of listFiles. Without visited,
// links to folders are not listed. With it, links to folders are listed too,
// but only folders visited has not met, which are then marked as met: a walk
// marks its starting folder with first() and lists each folder through it.
// A subfolder whose path is longer than the system takes (PATH_MAX) cannot
// be entered: it is not listed but added to passedOver (step kWalkStep,
// reason kPathTooLong), when that is given.
std::vector<std::string> listFolders(const std::string& folder, VisitedFolders* visited = nullptr,
                                     std::vector<FileProblem>* passedOver = nullptr);

// The step a batch walk names for what it passes over, and its reasons.
inline constexpr const char* kWalkStep = "检查";
inline constexpr const char* kNotRegularFile = "不是普通文件，已跳过";
inline constexpr const char* kPathTooLong = "路径过长，已跳过";
inline constexpr const char* kLinkGoesNowhere = "链接指向的文件不存在，已跳过";
inline constexpr const char* kNoFileInfo = "无法读取文件信息，已跳过";
// Why a batch walk passes over path instead of reading it, told by lstat and
// stat alone: nothing is opened, so a FIFO cannot hold the walk up. "" for a
// regular file or a link to one; otherwise kNotRegularFile (a FIFO, socket or
// device, or a link to one), kPathTooLong, kLinkGoesNowhere or kNoFileInfo.
std::string passOverReason(const std::string& path);
// What is said of a path the user gave (a source, a folder) that the system
// cannot take, counted as it counts paths (made absolute first): "路径过长，
// 系统无法使用：PATH"; "" when it can take it. Nothing of it is read then:
// a listing of such a folder comes back empty, which would read as a folder
// without packages.
std::string tooLongForSystem(const std::string& path);

// Names (not paths) of every entry, files and folders, in the order of
// listFiles.
std::vector<std::string> listNames(const std::string& folder);

// What tells one state of a file from another: its size, its change time
// and its identity on the disk. A file replaced or rewritten since has
// another.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0;
    std::uint64_t device = 0, id = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at path (links followed); nullopt when nothing
// is there.
std::optional<FileIdentity> identityOf(const std::string& path);

// Creates one folder level. True when it exists as a folder afterwards.
bool makeDir(const std::string& path);
bool makeDirs(const std::string& path);
// Deletes one file (or link). True when it was deleted.
bool removeFile(const std::string& path);
// Deletes a folder with everything below it; links are removed, never followed.
bool removeTree(const std::string& path);
// Renames or moves a file or folder (same file system, or moveByCopy for a file).
bool rename(const std::string& from, const std::string& to);
// Moves a file to another file system: copies it under a temporary name in
// the target's folder, renames the copy to `to` once it is whole, then deletes
// the source. On any failure (a full disk) the temporary copy is removed and
// the source stays; `to` is never left partly written.
bool moveByCopy(const std::string& from, const std::string& to);
// True for the temporary name moveByCopy copies under ("." + NAME +
// ".part-" + six characters): what a move that was killed while it copied
// leaves beside its target, never the only copy of the file.
bool isPartialCopyName(std::string_view name);
// Creates a fresh folder whose name is prefix followed by six random
// characters ("/app/sce_sys-" gives "/app/sce_sys-a1B2c3"); "" when it cannot.
std::string makeTempDir(const std::string& prefix);
// Copies one file, replacing the target.
bool copyFile(const std::string& from, const std::string& to);

// The text after the last separator.
std::string fileName(const std::string& path);
// The path below folder that rel ("sce_sys/param.sfo") names, each part found
// whatever its case (the exact spelling first). When some part is not there,
// folder + "/" + rel as given.
std::string findInFolder(const std::string& folder, std::string_view rel);
// The text up to, not including, the last separator ("" when there is none).
std::string parentOf(const std::string& path);
// The path made absolute (from the current folder), its "." and ".." parts
// resolved by the text and trailing separators removed: "S/", "S/." and
// "S/sub/.." all give S. "" stays "".
std::string normalPath(const std::string& path);
// True when path, its links followed (the parts that exist), is folder or
// lies below it, folder's own links followed too; false when it leads out
// or cannot be resolved.
bool liesWithin(const std::string& folder, const std::string& path);
// The path as the system tells paths apart, for comparing two of them: on
// Windows, where names match in any case and "\\" separates as "/" does,
// upper-cased (upper) with "/" separators; elsewhere the path as it is.
std::string comparablePath(std::string path);

// Upper case by Unicode case mapping (café gives CAFÉ, full-width ｇａｍｅ gives
// ＧＡＭＥ), as the user's locale maps letters; a locale that is not UTF-8 maps
// as C.UTF-8 does. ASCII letters always map to ASCII, so fixed names
// ("EBOOT.BIN", "HTTPS://") compare alike in every locale. Bytes that are no
// UTF-8 stay as they are.
std::string upper(std::string_view s);
// The last n characters (UTF-8 aware) of s.
std::string lastChars(std::string_view s, std::size_t n);
// The upper-cased last three characters: the file kind ("VPK", "ZIP", "RAR").
std::string kindOf(std::string_view path);

// The name a file or folder made under name is given. Windows drops the
// trailing spaces and dots of a name it makes ("Game. " is made as "Game"),
// so a path built from the name as it was would not reach what was made;
// elsewhere every name is kept as it is. "." and ".." stay as they are.
std::string keptName(std::string name);

// True when text is a single plain name usable as a folder name: not empty,
// not "." or "..", none of \ / : * ? " < > |, and no NUL or other control
// character (a NUL would cut the path short where the system reads it).
bool isPlainName(std::string_view text);

}  // namespace kestrow::fs
