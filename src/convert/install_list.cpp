/*
 * Renames the link files of a folder tree so that their names no longer end in LNK, and writes for
 * each one a numbered text file naming its path on the handheld. fils1235 drives the work: it
 * takes the device path from the old name, renames the file, then hands both number and path to
 * writeInstallList. The counter goes into each recursive call and comes back from it, so numbers
 * stay distinct across subfolders.
 */
#include "convert/install_list.h"

#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/text_file.h"
#include "services/text_util.h"

namespace kestrow::convert {

namespace {

std::string cutAt(const std::string& text, std::string_view mark) {
    auto pos = text.find(mark);
    return pos == std::string::npos ? text : text.substr(0, pos);
}

// Writes install list n of one link; passed over when the template is
// missing or the list cannot be read or written.
void writeInstallList(const LinkLists& lists, int n, const std::string& device) {
    const std::string list = installListPath(lists.baseFolder, n);
    if (!fs::isFile(list)) {
        const std::string tmpl = lists.programFolder + platform::kInstallListTemplate;
        if (!fs::isFile(tmpl) || !fs::copyFile(tmpl, list)) return;
    }
    auto lines = textfile::readLines(list);
    if (!lines) return;
    std::string text;
    for (const auto& line : *lines) text += "\r\n" + line;
    textfile::writeText(list, setInstallValue(text, device) + "\r\n");
}

}  // namespace

bool isLinkFileName(std::string_view name) {
    std::string up = fs::upper(name);
    // The length test must come first: for a shorter name size() - 3 would wrap round and compare
    // would throw.
    return up.size() >= 3 && up.compare(up.size() - 3, 3, "LNK") == 0;
}

std::string devicePath(const std::string& linkPath, const std::string& baseFolder) {
    std::string path = cutAt(linkPath, ".LNK");
    // This runs before the separators are turned, so baseFolder matches only when spelled with the
    // same separators as linkPath.
    text::replaceAll(path, baseFolder, kDeviceRoot);
#ifdef _WIN32
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return cutAt(path, ".lnk");
}

std::string setInstallValue(const std::string& text, const std::string& device) {
    const std::string keyQuote = std::string(kInstallKey) + '"';
    auto start = text.find(keyQuote);
    if (start == std::string::npos) return text;
    start += keyQuote.size();
    auto end = text.find('"', start);
    // A value without its closing quote runs to the end of the text.
    std::string oldValue =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string out = text;
    // The closing quote lies outside the match and stays in place: key"old" becomes key"new".
    text::replaceAll(out, keyQuote + oldValue, keyQuote + device);
    return out;
}

std::string installListPath(const std::string& baseFolder, int n) {
    return baseFolder + "/kvr480317" + std::to_string(n) + ".txt";
}

int fils1235(const LinkLists& lists, const std::string& folder, int start) {
    int counter = start;
    for (const auto& file : fs::listFiles(folder)) {
        if (!isLinkFileName(fs::fileName(file))) continue;
        const std::string device = devicePath(file, lists.baseFolder);
        const std::string renamed = file + "1";
        if (fs::exists(renamed)) fs::removeFile(renamed);
        fs::rename(file, renamed);
        writeInstallList(lists, counter, device);
        // The link counts even when its list could not be written, so a failure leaves a gap and
        // later numbers do not shift.
        ++counter;
    }
    for (const auto& sub : fs::listFolders(folder)) counter = fils1235(lists, sub, counter);
    return counter;
}

// Stops at the first link found. Links already renamed end in LNK1 and do not count.
bool holdsLinkFiles(const std::string& folder) {
    for (const auto& file : fs::listFiles(folder))
        if (isLinkFileName(fs::fileName(file))) return true;
    for (const auto& sub : fs::listFolders(folder))
        if (holdsLinkFiles(sub)) return true;
    return false;
}

}  // namespace kestrow::convert
