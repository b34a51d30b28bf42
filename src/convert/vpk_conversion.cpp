#include "convert/vpk_conversion.h"

#include "services/fs.h"

namespace kestrow::convert {

void fils1234(Batch& batch, const std::string& path) {
    // Step 0: the count of items converted before this file.
    batch.view.setCount(std::to_string(batch.doneCount) + "/" + std::to_string(batch.total));

    // Step 1: the kind, by the last three characters of the name.
    std::string fileName = fs::upper(fs::fileName(path));
    std::string kind = fs::kindOf(fileName);
    if (kind == "ZIP" || kind == "RAR") {
        if (batch.view.options().archives) fils123456(batch, path);
        return;
    }
    if (kind != "VPK") return;
    // The VPK conversion steps follow here.
}

void fils123456(Batch&, const std::string&) {}

}  // namespace kestrow::convert
