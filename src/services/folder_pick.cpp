/*
 * Connects the folder dialog, the path boxes and the settings file. The three pick functions are
 * layers: pickFolder opens the dialog at an existing folder, pickFolderOrComplain adds the message
 * when nothing came back, and pickAndStoreFolder also saves the choice. Each passes the optional
 * on unchanged, so nothing is stored after a cancel.
 */
#include "services/folder_pick.h"

#include "services/fs.h"
#include "services/settings.h"

namespace kestrow::paths {

namespace {

// The folder itself when it exists, else its nearest existing parent; "" for
// an empty box or a path of which nothing exists.
std::string existingFolderOf(const std::string& path) {
    if (path.empty()) return {};
    std::string p = fs::normalPath(path);
    // Cuts one part off the end per turn: with only /home existing, /home/a/b becomes /home/a,
    // then /home.
    while (!p.empty() && !fs::isDir(p)) {
        auto slash = p.find_last_of('/');
        if (slash == std::string::npos) return {};
        // A slash at index 0 means the parent is the root, where substr would give an empty
        // string.
        p = slash == 0 ? std::string("/") : p.substr(0, slash);
        if (p == "/") break;
    }
    return fs::isDir(p) ? p : std::string();
}

}  // namespace

std::optional<std::string> pickFolder(platform::Dialogs& dialogs, const std::string& startFolder) {
    auto folder = dialogs.pickFolder(kPickPrompt, existingFolderOf(startFolder));
    // An empty choice counts as a cancel, so callers need to test the optional alone.
    if (folder && folder->empty()) return std::nullopt;
    return folder;
}

std::optional<std::string> pickFolderOrComplain(platform::Dialogs& dialogs,
                                                const std::string& startFolder) {
    auto folder = pickFolder(dialogs, startFolder);
    if (!folder) dialogs.message(kNothingChosen);
    return folder;
}

std::optional<std::string> pickAndStoreFolder(platform::Dialogs& dialogs,
                                              const std::string& settingsFile,
                                              const std::string& key,
                                              const std::string& startFolder) {
    auto folder = pickFolderOrComplain(dialogs, startFolder);
    if (folder) settings::writeSetting(settingsFile, key, *folder);
    return folder;
}

std::string dropText(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& p : paths) joined += p;
    auto first = joined.find_first_not_of(' ');
    // Nothing but spaces, or no paths at all; first could not be used as an index below.
    if (first == std::string::npos) return "";
    auto last = joined.find_last_not_of(' ');
    return joined.substr(first, last - first + 1);
}

std::string savedPath(const std::string& settingsFile, const std::string& key) {
    std::string value = settings::readSetting(settingsFile, key);
    return fs::exists(value) ? value : std::string();
}

}  // namespace kestrow::paths
