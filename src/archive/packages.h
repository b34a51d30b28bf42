#pragma once
// Which files are packages: what a file is, told by its name, and the
// packages a batch over a file or folder meets. The conversion, its space
// check and the health check all count packages this way.
#include <string>
#include <vector>

namespace kestrow::archive {

// What a file met by a batch is, told by its name alone: by the last three
// characters ("VPK", "ZIP", "RAR", whatever their case), and for a RAR whether
// it is a later volume of a multi-volume set. Worked out once per file and
// handed along, so the steps that follow agree on it.
enum class FileKind { Vpk, Zip, Rar, LaterVolume, Other };
FileKind fileKindOf(const std::string& path);

// True for a file a batch counts and converts: a VPK, and with archives on
// a ZIP or a RAR that is not a later volume of a multi-volume set.
bool isPackage(FileKind kind, bool archives);
bool isPackage(const std::string& path, bool archives);

// The packages a batch over source meets, in the order it meets them: the
// file itself, or the walk over the folder and its subfolders (files first,
// then each subfolder; a folder reached twice through links is walked once).
std::vector<std::string> batchPackages(const std::string& source, bool archives);

}  // namespace kestrow::archive
