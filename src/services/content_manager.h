#pragma once
// Where the handheld's content manager takes PSP saves from: the PSP-save
// folder of each handheld account, found in the settings of qcma (its INI
// file on Linux, its registry key on Windows), then of the official content
// manager assistant (Windows), then in the default "PS Vita" folder.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::contentmanager {

// Said when qcma has never met a handheld (its account is still the
// placeholder of sixteen f's): it has no folder for one yet.
inline constexpr const char* kNotConnected = "先用内容管理助手（qcma）连接一次掌机";
// The name of the account a handheld without a signed-in account sends
// (sixteen zeros).
inline constexpr const char* kNoAccountName = "掌机未登录账号";

// qcma's settings: QSettings("codestation", "qcma").
inline constexpr const char* kQcmaKey = "Software\\codestation\\qcma";
inline constexpr const char* kQcmaIni = "codestation/qcma.conf";
// The official assistant's settings key; some installations have the
// maker's name twice.
inline constexpr const char* kAssistantKeys[] = {
    "Software\\Sony Corporation\\Content Manager Assistant\\Settings",
    "Software\\Sony Corporation\\Sony Corporation\\Content Manager Assistant\\Settings",
};
inline constexpr const char* kAssistantHomeValue = "ApplicationHomePath";

// What the finder reads: the system's (systemEnvironment) or a test's.
struct Environment {
    bool windows = false;
    std::string configFolder;     // INI settings (Linux); "" for none
    std::string documentsFolder;  // Windows: the default's parent
    std::string homeFolder;       // elsewhere: the default's parent
    // A text value of HKEY_CURRENT_USER\subKey; empty: no registry.
    std::function<std::optional<std::string>(const std::string& subKey, const std::string& name)>
        registry;
};

Environment systemEnvironment();

// One PSP-save folder the content manager copies to the handheld.
struct SaveFolder {
    std::string path;     // APPS/PSAVEDATA/ACCOUNT, "/" between names
    std::string account;  // the sixteen hex digits
    std::string manager;  // "qcma", "官方内容管理助手", "内容管理助手（默认文件夹）"
    std::string how;      // where it was read, as the user is told
    bool exists = false;  // the folder is there already
};

struct Search {
    std::vector<SaveFolder> folders;  // none: reason says why
    std::string reason;
};

Search findSaveFolders(const Environment& env);

// The account as the user reads it: kNoAccountName for sixteen zeros, else
// the digits.
std::string accountName(const std::string& account);

// One line for a folder found: "PATH（qcma，账号 ID，读自 …）".
std::string describe(const SaveFolder& folder);

// True for sixteen hex digits, as the handheld names its accounts.
bool isAccountId(const std::string& text);

// True when path looks like a content manager's PSP-save folder of one
// account: a folder of sixteen hex digits in a folder named PSAVEDATA.
bool isSaveFolderPath(const std::string& path);

// The line the final message of a batch into such a folder ends with:
// "在内容管理助手中刷新数据库后，这 N 项会出现在掌机上".
std::string refreshLine(int items);

}  // namespace kestrow::contentmanager
