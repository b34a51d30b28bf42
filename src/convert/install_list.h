#pragma once
// Link renaming with install lists: every link file below the game folder gets
// a "1" after its name, and an install list made from the program's template
// names the path at which the link will lie on the handheld.
#include <string>
#include <string_view>

namespace kestrow::convert {

// The key text of the install list's line whose quoted value is the device path.
inline constexpr std::string_view kInstallKey = "INSTALL_ALL_QUESTION                 = ";
// Where the handheld's installer finds the extracted game.
inline constexpr const char* kDeviceRoot = "ux0:ptmp/pkg";

// A link file: the upper-cased name ends in "LNK" (no dot needed; a name
// ending in LNK1 is none).
bool isLinkFileName(std::string_view name);

// The device path of a link: its full path cut at the first ".LNK" (upper case
// only), every occurrence of baseFolder replaced by "ux0:ptmp/pkg", then cut at
// the first ".lnk" (lower case only). Paths already use "/", the handheld's
// separator, so no separator is turned.
std::string devicePath(const std::string& linkPath, const std::string& baseFolder);

// The install list's text with the key line's value replaced: the old value is
// the text between the first key text + '"' and the next '"'; every key text +
// '"' + old value becomes key text + '"' + devicePath. A text without the key
// comes back unchanged.
std::string setInstallValue(const std::string& text, const std::string& devicePath);

// The install list file for link number n: baseFolder + "/kvr480317" + n + ".txt".
std::string installListPath(const std::string& baseFolder, int n);

// Where the link renaming works: the game folder whose path the device
// paths replace (and which holds the install lists), and the program folder
// with the list template.
struct LinkLists {
    std::string programFolder;
    std::string baseFolder;
};

// fils1235: renames the link files under folder and writes their install lists.
// Walks folder (its files in listed order, then its subfolders,
// depth first). The link counter starts at start and runs on across
// subfolders; each link file is renamed to its path + "1" (a stale file of
// that name is deleted first) and its install list (number: the counter) in
// lists.baseFolder is created from the template when missing and rewritten.
// Every failed step is passed over; a missing template gives no list for
// that link. Returns the counter after the walk: start + the links found.
int fils1235(const LinkLists& lists, const std::string& folder, int start);

// True when folder or a folder below it holds a link file (the files
// fils1235 renames).
bool holdsLinkFiles(const std::string& folder);

}  // namespace kestrow::convert
