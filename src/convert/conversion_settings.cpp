/*
 * Gathers what the conversion window shows on loading: two folders from the settings file and a
 * patch list read from disk.
 */
#include "convert/conversion_settings.h"

#include "convert/conversion.h"
#include "platform/program_folder.h"
#include "services/folder_pick.h"
#include "services/fs.h"

namespace kestrow::convert {

std::vector<std::string> patchList(const std::string& programFolder) {
    // Added first, so the list has an entry even without patch archives.
    std::vector<std::string> items{kNoPatch};
    // "a.zip.bak" is listed too, "A.ZIP" is not.
    for (const auto& name : fs::listNames(programFolder + platform::kPatchFolder))
        if (name.find(".zip") != std::string::npos) items.push_back(name);
    return items;
}

ConversionSettings loadConversionSettings(const std::string& programFolder) {
    ConversionSettings s;
    std::string ini = programFolder + platform::kConversionSettings;
    s.saveRoot = paths::savedPath(ini, "msys2");
    s.sourceFolder = paths::savedPath(ini, "sdk");
    s.patches = patchList(programFolder);
    return s;
}

}  // namespace kestrow::convert
