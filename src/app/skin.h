#pragma once
// The skin window's logic: the saved skin, the list of the skin folder, trying
// a skin from the list or a file, the transparent border and saving the choice.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/program_folder.h"

namespace kestrow::app {

class SkinChooser {
public:
    SkinChooser(std::string programFolder, platform::Platform& platform);

    // Opening the window: reads the saved skin (the default when empty),
    // attaches the engine and, when the skin folder holds the default skin,
    // applies the saved one. Returns the list's entries (skinlist).
    std::vector<std::string> open();

    // Every file of the skin folder, whatever its extension, in listed order.
    std::vector<std::string> skinlist() const;

    // Command1: the file dialog (getFile); a chosen file is applied and
    // becomes the current skin as its full path. Cancel changes nothing.
    void chooseFile();
    // The open-file dialog; "" when cancelled.
    std::string getFile();
    // A double click on a list entry: applies skin folder + entry.
    void applyEntry(const std::string& entry);
    // Command2 (1) and Command3 (0).
    void setAero(int on);
    // Command4: writes "pifu=" + the current skin into bin/Ver4.ini.
    void save();

    const std::string& currentSkin() const { return currentSkin_; }
    std::string skinFolder() const { return programFolder_ + platform::kSkinFolder; }

private:
    std::string programFolder_;
    platform::Platform& platform_;
    std::string currentSkin_;
};

}  // namespace kestrow::app
