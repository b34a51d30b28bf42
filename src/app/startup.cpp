/*
 * Prepares fonts and skin while no window is up yet: startUp reads the saved "pifu" value and
 * skinPath turns it into the file to load.
 */
#include "app/startup.h"

#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/settings.h"

namespace kestrow::app {

std::string skinPath(const std::string& programFolder, const std::string& saved) {
    // An absolute path is used as it is; a bare "blue.she" becomes programFolder + kSkinFolder +
    // "/blue.she".
    if (fs::toPath(saved).is_absolute()) return saved;
    return programFolder + platform::kSkinFolder + "/" + saved;
}

void startUp(const std::string& programFolder, platform::FontRegistry& fonts,
             platform::SkinEngine& skin) {
    fonts.addFontFile(programFolder + platform::kPrivateFont);
    std::string value = settings::readSetting(programFolder + platform::kSkinSettings, "pifu");
    if (value.empty()) value = kDefaultSkin;
    // The engine is attached even when the default skin is absent; then no skin is applied.
    skin.attach();
    // The test is on the default skin, not on the chosen one.
    if (fs::isFile(programFolder + platform::kSkinFolder + "/" + kDefaultSkin))
        skin.attachEx(skinPath(programFolder, value), "");
}

}  // namespace kestrow::app
