#pragma once
// The conversion of one file met by the batch (fils1234) and of one ZIP or
// RAR archive (fils123456).
#include <string>
#include <string_view>

#include "convert/conversion.h"

namespace kestrow::convert {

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

// fils1234: converts one file the batch meets.
// A VPK becomes its package and game folders; a ZIP or RAR goes to
// fils123456 when archives are on; anything else is passed over. kind is the
// file's fileKindOf (the two-argument form works it out).
void fils1234(Batch& batch, const std::string& path, FileKind kind);
void fils1234(Batch& batch, const std::string& path);

// fils123456: converts one ZIP or RAR archive that holds a game.
// The game may sit at the top of the archive (laid out like a VPK) or
// inside wrapping folders. kind is the file's fileKindOf: Zip, Rar or
// LaterVolume.
void fils123456(Batch& batch, const std::string& path, FileKind kind);

// fils12351: finds the game folder that holds the EBOOT.BIN.
// Sets batch.ebootFolder to the folder holding an EBOOT.BIN (any name whose
// upper-cased form ends in "EBOOT.BIN"), depth first; a folder with such a file
// is not walked further, and the last match in walk order wins. Leaves
// batch.ebootFolder unchanged when nothing matches.
void fils12351(Batch& batch, const std::string& folder);

// The path below folder that rel ("sce_sys/param.sfo") names, each part found
// whatever its case (the exact spelling first). When some part is not there,
// folder + "/" + rel as given.
std::string findInFolder(const std::string& folder, std::string_view rel);

}  // namespace kestrow::convert
