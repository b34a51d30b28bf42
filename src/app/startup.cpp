/*
 * Prepares the windowed program before its main menu exists. runGui asks programFolderProblem
 * first and ends with its message if there is one; otherwise it calls startUp, which registers the
 * font and applies the skin that skinPath locates. No state is kept here between calls.
 */
#include "app/startup.h"

#include "platform/path_rules.h"
#include "platform/program_folder.h"
#include "services/fs.h"
#include "services/settings.h"
#include "version.h"

namespace kestrow::app {

std::string skinPath(const std::string& programFolder, const std::string& saved) {
    // A relative value with folders in it, such as sub/a.she, is also looked up under the skin
    // folder.
    if (fs::toPath(saved).is_absolute()) return saved;
    return programFolder + platform::kSkinFolder + "/" + saved;
}

void startUp(const std::string& programFolder, platform::FontRegistry& fonts,
             platform::SkinEngine& skin) {
    fonts.addFontFile(programFolder + platform::kPrivateFont);
    std::string value = settings::readSetting(programFolder + platform::kSkinSettings, "pifu");
    // Without a name, skinPath would return the skin folder itself with a trailing slash.
    if (value.empty()) value = kDefaultSkin;
    skin.attach();
    // The test is on the default skin, not on the chosen one.
    if (fs::isFile(programFolder + platform::kSkinFolder + "/" + kDefaultSkin))
        skin.attachEx(skinPath(programFolder, value), "");
}

std::optional<std::string> programFolderProblem(const std::string& programFolder) {
    const std::string bin = programFolder + platform::kBinFolder;
    // A folder made and removed again: the test leaves nothing behind.
    const std::string probe = fs::makeTempDir(bin + "/.kestrow-");
    // Both steps must succeed: a folder that was made but cannot be removed also counts as a
    // problem.
    if (!probe.empty() && fs::removeTree(probe)) return std::nullopt;
    std::string text = "程序文件夹不能写入：\n" + platform::displayPath(bin) +
                       "\n\n设置、记录和转换时的工作文件都保存在程序文件夹里。"
                       "请把整个程序文件夹移到可以写入的位置";
#ifdef _WIN32
    text += std::string("（例如 D:\\Kestrow 或“文档”里）再运行，或者用安装程序 Kestrow-") +
            kVersion + "-setup.exe 安装。";
#else
    text += "再运行。";
#endif
    return text;
}

}  // namespace kestrow::app
