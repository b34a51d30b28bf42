#pragma once
// Start-up before the main menu shows: the private font, then the saved skin.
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

}  // namespace kestrow::app
