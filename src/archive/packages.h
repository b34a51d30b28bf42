#pragma once
// Which files are packages: what a file is, told by its name, and the
// packages a batch over a file or folder meets. The conversion, its space
// check and the health check all count packages this way.
#include <string>
#include <vector>

#include "services/file_problem.h"

namespace kestrow::archive {

// What a file met by a batch is, told by its name alone: by the last three
// characters ("VPK", "ZIP", "RAR", whatever their case), and for a RAR whether
// it is a later volume of a multi-volume set. Worked out once per file and
// handed along, so the steps that follow agree on it.
enum class FileKind { Vpk, Zip, Rar, LaterVolume, Other };
FileKind fileKindOf(const std::string& path);

// The kinds of package, as one table: each kind, the mark its file name
// ends in (the item name is the name before it), and whether it is an
// archive that a batch reads only with archives on (a ZIP or RAR that holds
// a game) rather than a VPK. A kind of package is a row here.
struct PackageKind {
    FileKind kind;
    const char* mark;  // "VPK", "ZIP", "RAR"
    bool archive;
};
inline constexpr PackageKind kPackageKinds[] = {
    {FileKind::Vpk, "VPK", false},
    {FileKind::Zip, "ZIP", true},
    {FileKind::Rar, "RAR", true},
    {FileKind::LaterVolume, "RAR", true},  // read with its set's first volume
};
// The row of kind; nullptr for Other.
const PackageKind* packageKind(FileKind kind);
// The mark of kind ("VPK", "ZIP", "RAR"); "" for Other.
inline const char* kindMark(FileKind kind) {
    const PackageKind* k = packageKind(kind);
    return k ? k->mark : "";
}
// A ZIP or RAR archive (a later volume too), read with archives on.
inline bool isArchiveKind(FileKind kind) {
    const PackageKind* k = packageKind(kind);
    return k && k->archive;
}
// True when the file's name ends in the mark of a kind of package.
bool hasPackageName(const std::string& path);

// True for a file a batch counts and converts: a VPK, and with archives on
// a ZIP or a RAR that is not a later volume of a multi-volume set.
bool isPackage(FileKind kind, bool archives);
bool isPackage(const std::string& path, bool archives);

// A file of a folder as a batch walk meets it. passOver is "" for a file a
// batch may read, and for every file that is no VPK, ZIP or first RAR
// volume (no batch reads those); for one that must not be opened it is the
// reason (fs::passOverReason; for a RAR set with a later volume that is no
// regular file, "分卷 NAME 不是普通文件，已跳过"). Whether the batch counts the
// file at all is isPackage(kind, archives).
struct WalkedFile {
    std::string path;
    FileKind kind = FileKind::Other;
    std::string passOver;
};

// The files of folder (not its subfolders), in listed order. Nothing is
// opened: a FIFO named as a package is passed over, never read.
std::vector<WalkedFile> walkFiles(const std::string& folder);

// Why a batch passes over one package chosen on its own ("" when it reads it).
std::string passOverPackage(const std::string& package);

// The packages a batch over source meets, in the order it meets them: the
// file itself, or the walk over the folder and its subfolders (files first,
// then each subfolder; a folder reached twice through links is walked once).
// What the batch passes over is added to passedOver (step fs::kWalkStep and
// the reason), when that is given: files named as packages that must not be
// opened (walkFiles) and folders whose path is too long to enter.
std::vector<std::string> batchPackages(const std::string& source, bool archives,
                                       std::vector<FileProblem>* passedOver = nullptr);

}  // namespace kestrow::archive
