#include "services/folder_pick.h"

#include "services/fs.h"
#include "services/settings.h"

namespace kestrow::paths {

std::optional<std::string> PickFolder(platform::Dialogs& dialogs) {
    auto folder = dialogs.pickFolder(kPickPrompt);
    if (folder && folder->empty()) return std::nullopt;
    return folder;
}

std::optional<std::string> pickFolderOrComplain(platform::Dialogs& dialogs) {
    auto folder = PickFolder(dialogs);
    if (!folder) dialogs.message(kNothingChosen);
    return folder;
}

std::optional<std::string> pickAndStoreFolder(platform::Dialogs& dialogs,
                                              const std::string& settingsFile,
                                              const std::string& key) {
    auto folder = pickFolderOrComplain(dialogs);
    if (folder) settings::WriteSetting(settingsFile, key, *folder);
    return folder;
}

std::string dropText(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& p : paths) joined += p;
    auto first = joined.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    auto last = joined.find_last_not_of(' ');
    return joined.substr(first, last - first + 1);
}

std::string savedPath(const std::string& settingsFile, const std::string& key) {
    std::string value = settings::ReadSetting(settingsFile, key);
    return fs::exists(value) ? value : std::string();
}

}  // namespace kestrow::paths
