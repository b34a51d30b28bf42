#pragma once
// Start-up before the main menu shows: the private font, then the saved skin.
#include <optional>
#include <string>

#include "platform/shell.h"

namespace kestrow::app {

inline constexpr const char* kDefaultSkin = "skinh.she";

// The skin file a saved "pifu=" value names: a bare name lies in the skin
// folder; a full path (chosen with the file dialog) stands for itself.
std::string skinPath(const std::string& programFolder, const std::string& saved);

// Registers bin/myfont.ttf, attaches the skin engine and, when the skin folder
// holds the default skin, applies the saved one.
void startUp(const std::string& programFolder, platform::FontRegistry& fonts,
             platform::SkinEngine& skin);

inline constexpr const char* kFolderNotWritableTitle = "程序文件夹不能写入";

// What to tell the user when the program folder's bin/ cannot be written
// (a portable folder unpacked where a normal user may not write, such as
// C:\Program Files): the settings, the records and the work files of every
// tool are kept there. Nothing when a file can be made there.
std::optional<std::string> programFolderProblem(const std::string& programFolder);

}  // namespace kestrow::app
