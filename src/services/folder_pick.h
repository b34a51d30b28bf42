#pragma once
// Folder choosing, drops on path boxes and the folders kept in settings files,
// shared by the tool windows.
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace kestrow::paths {

inline constexpr const char* kPickPrompt = "选择文加夹:";
inline constexpr const char* kNothingChosen = "您没有选择任何有效目录!";

// The folder dialog with the program's prompt, opened at the folder the box
// beside the button names (startFolder; its nearest existing parent, or the
// dialog's own choice when nothing of it exists); nothing when cancelled.
std::optional<std::string> pickFolder(platform::Dialogs& dialogs,
                                      const std::string& startFolder = {});

// A folder button: the chosen folder, or the "nothing chosen" message and nothing.
std::optional<std::string> pickFolderOrComplain(platform::Dialogs& dialogs,
                                                const std::string& startFolder = {});

// A folder button that also keeps its choice: picks, then stores the folder
// under key in the settings file.
std::optional<std::string> pickAndStoreFolder(platform::Dialogs& dialogs,
                                              const std::string& settingsFile,
                                              const std::string& key,
                                              const std::string& startFolder = {});

// The text a path box takes from a drop: the paths joined with nothing
// between them, spaces at both ends removed.
std::string dropText(const std::vector<std::string>& paths);

// The value of key in the settings file when it names something that exists
// (file or folder, hidden ones too), else "".
std::string savedPath(const std::string& settingsFile, const std::string& key);

}  // namespace kestrow::paths
