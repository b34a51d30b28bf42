/*
 * Finds the PSP save folders that a content manager on this computer copies to a handheld, and
 * words the result for the user. findSaveFolders asks three sources in order: qcma's settings, the
 * official assistant's registry keys, then the default folder. The first source with settings
 * decides, even when it yields no folder. Each way out leaves either at least one folder or a
 * reason in Search. System access for settings and user folders comes through Environment, which
 * systemEnvironment fills, so a caller can supply its own values.
 */
#include "services/content_manager.h"

#include <algorithm>

#include "platform/path_rules.h"
#include "platform/user_folders.h"
#include "services/fs.h"
#include "services/qsettings_file.h"
#include "services/text_file.h"

namespace kestrow::contentmanager {

namespace {

// Kept in lower case because it is compared with the output of lower(). It is itself a well-formed
// account ID, so isAccountId does not rule it out.
constexpr const char* kPlaceholderAccount = "ffffffffffffffff";
constexpr const char* kPspSaves = "PSAVEDATA";

// Only A to F change, which is enough for comparing hex IDs; other letters keep their case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "/" between names and no separator at the end, as paths travel here.
std::string plainPath(std::string path) {
    // "C:\Games\" becomes "C:/Games", so callers can append "/" and a name. The size test below
    // leaves a lone "/" intact.
    for (char& c : path)
        if (c == '\\') c = '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folder qcma and the official assistant use when none is set.
std::string defaultApps(const Environment& env) {
    const std::string parent = env.windows ? env.documentsFolder : env.homeFolder;
    return parent.empty() ? std::string() : plainPath(parent) + "/PS Vita";
}

SaveFolder folderOf(const std::string& apps, const std::string& account, const char* manager,
                    const std::string& how) {
    SaveFolder f;
    f.path = plainPath(apps) + "/" + kPspSaves + "/" + account;
    f.account = account;
    f.manager = manager;
    f.how = how;
    // Records the state at this moment; a folder that does not exist is still returned, and
    // describe says so.
    f.exists = fs::isDir(f.path);
    return f;
}

// The account folders the official assistant (or anyone) made under
// APPS/PSAVEDATA, but the placeholder qcma makes before a handheld connects.
std::vector<SaveFolder> accountFolders(const std::string& apps, const char* manager,
                                       const std::string& how) {
    std::vector<SaveFolder> found;
    // Without this return an empty apps would turn into "/PSAVEDATA" and the search would list a
    // folder at the root.
    if (apps.empty()) return found;
    const std::string saves = plainPath(apps) + "/" + kPspSaves;
    for (const auto& sub : fs::listFolders(saves)) {
        const std::string name = fs::fileName(sub);
        if (isAccountId(name) && lower(name) != kPlaceholderAccount)
            found.push_back(folderOf(apps, name, manager, how));
    }
    return found;
}

struct QcmaSettings {
    std::optional<std::string> appsPath, lastAccountId;
    std::string how;
};

std::optional<QcmaSettings> readQcma(const Environment& env) {
    QcmaSettings q;
    if (env.windows) {
        if (!env.registry) return std::nullopt;
        q.appsPath = env.registry(kQcmaKey, "appsPath");
        q.lastAccountId = env.registry(kQcmaKey, "lastAccountId");
        // One of the two values is enough to count as qcma settings; findSaveFolders fills in for
        // the other.
        if (!q.appsPath && !q.lastAccountId) return std::nullopt;
        q.how = std::string("注册表 HKEY_CURRENT_USER\\") + kQcmaKey;
        return q;
    }
    if (env.configFolder.empty()) return std::nullopt;
    const std::string file = plainPath(env.configFolder) + "/" + kQcmaIni;
    const auto bytes = textfile::readBytes(file);
    // A readable file counts as qcma settings even if it holds neither value, and that ends the
    // search in findSaveFolders.
    if (!bytes) return std::nullopt;
    const auto values = qsettings::readIni(*bytes);
    // An empty appsPath is treated as unset, so that the default folder is used instead.
    if (auto it = values.find("appsPath"); it != values.end() && !it->second.empty())
        q.appsPath = it->second;
    if (auto it = values.find("lastAccountId"); it != values.end()) q.lastAccountId = it->second;
    q.how = "qcma 的设置文件 " + platform::displayPath(file);
    return q;
}

}  // namespace

Environment systemEnvironment() {
    Environment env;
#ifdef _WIN32
    env.windows = true;
    // Set on Windows only. Elsewhere registry stays empty, which makes findSaveFolders skip the
    // official assistant's keys.
    env.registry = [](const std::string& key, const std::string& name) {
        return platform::userRegistryText(key, name);
    };
#endif
    env.configFolder = platform::configFolder();
    env.documentsFolder = platform::documentsFolder();
    env.homeFolder = platform::homeFolder();
    return env;
}

bool isAccountId(const std::string& text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string accountName(const std::string& account) {
    return account == "0000000000000000" ? std::string(kNoAccountName) : "账号 " + account;
}

std::string describe(const SaveFolder& folder) {
    std::string text = platform::displayPath(folder.path) + "（" + folder.manager + "，" +
                       accountName(folder.account) + "，读自" + folder.how;
    if (!folder.exists) text += "，文件夹尚不存在";
    return text + "）";
}

bool isSaveFolderPath(const std::string& path) {
    // Judges the last two names only: "D:\PS Vita\psavedata\0123456789abcdef\" passes, as the
    // separators are normalised first and the parent's case is ignored.
    const std::string p = plainPath(path);
    return isAccountId(fs::fileName(p)) && fs::upper(fs::fileName(fs::parentOf(p))) == kPspSaves;
}

std::string refreshLine(int items) {
    return "在内容管理助手中刷新数据库后，这 " + std::to_string(items) + " 项会出现在掌机上";
}

Search findSaveFolders(const Environment& env) {
    Search search;
    // qcma first: what it has is what it copies. Its account is the last
    // handheld that connected; before one has, there is no folder to name.
    if (const auto q = readQcma(env)) {
        const std::string apps = q->appsPath ? plainPath(*q->appsPath) : defaultApps(env);
        const std::string account = q->lastAccountId.value_or(kPlaceholderAccount);
        // The placeholder must be tested before isAccountId, which would accept it. A missing
        // lastAccountId was replaced by it above, so both cases report that no handheld has
        // connected.
        if (lower(account) == kPlaceholderAccount) {
            search.reason = kNotConnected;
        } else if (!isAccountId(account)) {
            search.reason = "qcma 的设置中的账号 ID 无法识别（“" + account + "”，读自" + q->how +
                            "）：" + kNotConnected;
        } else if (apps.empty()) {
            search.reason = "qcma 的设置中没有 appsPath，也找不到用户文件夹";
        } else {
            search.folders.push_back(folderOf(apps, account, "qcma", q->how));
        }
        // Returns even without a folder, so the reason found for qcma is not hidden by results
        // from another manager.
        return search;
    }
    // The official assistant keeps one folder per account it has met.
    if (env.registry) {
        for (const char* key : kAssistantKeys) {
            const auto home = env.registry(key, kAssistantHomeValue);
            // A key without a usable home value passes the turn to the next one; the first key
            // that has one settles the search.
            if (!home || home->empty()) continue;
            const std::string how = std::string("注册表 HKEY_CURRENT_USER\\") + key;
            search.folders = accountFolders(*home, "官方内容管理助手", how);
            if (search.folders.empty())
                search.reason = "官方内容管理助手的文件夹 " +
                                platform::displayPath(plainPath(*home) + "/" + kPspSaves) +
                                " 中还没有账号文件夹：先用内容管理助手连接一次掌机";
            return search;
        }
    }
    const std::string apps = defaultApps(env);
    search.folders = accountFolders(apps, "内容管理助手（默认文件夹）",
                                    "默认文件夹 " + platform::displayPath(apps));
    // An empty apps also ends up here, because accountFolders finds nothing for it; the message
    // then names just "PS Vita" instead of a full path.
    if (search.folders.empty())
        search.reason = "找不到内容管理助手：没有 qcma 或官方内容管理助手的设置，默认文件夹 " +
                        (apps.empty() ? std::string("PS Vita") : apps + "/" + kPspSaves) +
                        " 中也没有账号文件夹";
    return search;
}

}  // namespace kestrow::contentmanager
