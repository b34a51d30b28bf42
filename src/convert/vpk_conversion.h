#pragma once
// The conversion of one file met by the batch (fils1234) and of one ZIP or
// RAR archive (fils123456).
#include <string>

#include "convert/conversion.h"

namespace kestrow::convert {

// Converts one file: a VPK into its package and game folders; a ZIP or RAR
// to fils123456 when archives are on; anything else is passed over.
void fils1234(Batch& batch, const std::string& path);

// Converts one ZIP or RAR archive that holds a game.
void fils123456(Batch& batch, const std::string& path);

}  // namespace kestrow::convert
