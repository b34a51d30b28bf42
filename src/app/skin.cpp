/*
 * Lists the skin folder's files, applies a skin as soon as it is picked and stores the choice on
 * request. currentSkin_ carries the choice from open, chooseFile or applyEntry to save, the one
 * method here that writes settings. It holds a bare file name after applyEntry but the dialog's
 * path after chooseFile.
 */
#include "app/skin.h"

#include "app/startup.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/settings.h"
#include "services/text_file.h"

namespace kestrow::app {

SkinChooser::SkinChooser(std::string programFolder, platform::Platform& platform)
    : programFolder_(std::move(programFolder)), platform_(platform) {}

std::vector<std::string> SkinChooser::open() {
    std::string saved = settings::readSetting(programFolder_ + platform::kSkinSettings, "pifu");
    if (saved.empty()) saved = kDefaultSkin;
    platform_.skin->attach();
    std::vector<std::string> list = skinlist();
    // The test is on the default skin, not on the saved one, as at start-up.
    if (fs::isFile(skinFolder() + "/" + kDefaultSkin))
        platform_.skin->attachEx(skinPath(programFolder_, saved), "");
    // Set even when the default skin's file is absent and nothing was applied, so a later save
    // keeps the stored choice.
    currentSkin_ = saved;
    return list;
}

std::vector<std::string> SkinChooser::skinlist() const {
    std::vector<std::string> names;
    // Folder parts are dropped here because applyEntry puts skinFolder() in front again.
    for (const auto& file : fs::listFiles(skinFolder())) names.push_back(fs::fileName(file));
    return names;
}

std::string SkinChooser::getFile() {
    auto file = platform_.dialogs->pickFile("选择皮肤...", skinFolder(),
                                            "SkinSharp Skin File (*.she)", "*.she");
    // No file picked becomes an empty string, on which chooseFile leaves the current skin alone.
    return file.value_or("");
}

void SkinChooser::chooseFile() {
    std::string path = getFile();
    if (path.empty()) return;
    platform_.skin->attachEx(path, "");
    currentSkin_ = path;
}

void SkinChooser::applyEntry(const std::string& entry) {
    if (entry.empty()) return;
    currentSkin_ = entry;
    platform_.skin->attachEx(skinFolder() + "/" + entry, "");
}

void SkinChooser::setAero(int on) { platform_.skin->setAero(on); }

void SkinChooser::save() {
    const std::string file = programFolder_ + platform::kSkinSettings;
    // An empty settings file is taken to hold the default line, so that it
    // ends up holding the chosen one.
    if (auto bytes = textfile::readBytes(file); bytes && bytes->empty())
        textfile::writeText(file, std::string("pifu=") + kDefaultSkin + "\r\n");
    settings::writeSetting(file, "pifu", currentSkin_);
}

}  // namespace kestrow::app
