#pragma once
// The conversion of one file met by the batch (fils1234) and of one ZIP or
// RAR archive (fils123456).
#include <string>
#include <string_view>

#include "archive/packages.h"
#include "convert/conversion.h"

namespace kestrow::convert {

// fils1234: converts one file the batch meets.
// A VPK becomes its package and game folders; a ZIP or RAR goes to
// fils123456 when archives are on; anything else is passed over. kind is the
// file's archive::fileKindOf (the two-argument form works it out).
void fils1234(Batch& batch, const std::string& path, archive::FileKind kind);
void fils1234(Batch& batch, const std::string& path);

// fils123456: converts one ZIP or RAR archive that holds a game.
// The game may sit at the top of the archive (laid out like a VPK) or
// inside wrapping folders. kind is the file's archive::fileKindOf: Zip, Rar or
// LaterVolume.
void fils123456(Batch& batch, const std::string& path, archive::FileKind kind);

// The item name a package's folders take: its upper-cased file name before
// ".VPK" (kind "VPK"), ".ZIP" or ".RAR" (kind "ZIP", "RAR"), without trailing
// spaces; a multi-volume set's without its ".PARTn". "" or a dot name when
// the file name gives none.
std::string packageItemName(const std::string& path, const std::string& kind);

// Why a package is not converted into folder, which the batch's earlier
// package other was converted into (one file name in two subfolders, or a
// name that is an earlier game's TITLE_ID): the two games would mix.
std::string sameFolderReason(const std::string& other, const std::string& folder);
// Why a game keeps its item name: the folder its TITLE_ID names holds the
// batch's earlier package other.
std::string takenTitleIdFolderReason(const std::string& other, const std::string& titleId,
                                     const std::string& itemName);

// fils12351: finds the game folder that holds the EBOOT.BIN.
// Returns the folder below (or at) folder holding an EBOOT.BIN (any name
// whose upper-cased form ends in "EBOOT.BIN"), depth first; a folder with
// such a file is not walked further, and the last match in walk order wins.
// "" when nothing matches.
std::string fils12351(const std::string& folder);

}  // namespace kestrow::convert
