/*
 * Checks how the save folders of a content manager are found, from the text of a settings file up
 * to the finished search result. The first tests cover the INI layer, which undoes QSettings'
 * escapes in keys and values. The finder tests then pass findSaveFolders an Environment whose
 * folders and registry are the test's own, so nothing installed on the machine can change the
 * outcome. A search gives either folders or a reason for having none, and it asks qcma's settings
 * first, then the official assistant's key, then the default folder. On Windows a last test runs
 * the same path over real registry values.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "fixtures/temp_dir.h"
#include "services/content_manager.h"
#include "services/qsettings_file.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/user_folders.h"
#endif

namespace kestrow::contentmanager {
namespace {

// Values as QSettings (Qt 5 and Qt 6) writes them into an INI file.
TEST(QSettingsIni, ValuesReadBackAsQSettingsWroteThem) {
    // The value is nullopt where the raw text doesn't stand for one string, such as a list or a
    // byte array, and that differs from "", which is a valid empty string. For the surrogate pair,
    // d83d and de00 join to U+1F600, written as the four UTF-8 bytes F0 9F 98 80.
    const struct {
        const char* name;
        std::string raw;
        std::optional<std::string> value;
    } cases[] = {
        {"plain path", "/home/u/PS Vita", "/home/u/PS Vita"},
        {"spaces around an unquoted value", "  /a b  ", "/a b"},
        {"quoted for a comma", "\"/games/a,b\"", "/games/a,b"},
        {"quoted keeps edge spaces", "\" /x \"", " /x "},
        {"escaped backslash and quote", "\"C:\\\\PS Vita\\\"\"", "C:\\PS Vita\""},
        {"Qt 5 writes CJK as UTF-16 escapes", "/home/u/\\x6e38\\x620f", "/home/u/游戏"},
        {"escape ends at a non-hex character", "\\x41z", "Az"},
        {"surrogate pair", "\\xd83d\\xde00", "\xF0\x9F\x98\x80"},
        {"Qt 6 writes UTF-8 as it is", "/home/u/游戏", "/home/u/游戏"},
        {"octal escape", "\\101", "A"},
        {"control escapes", "a\\tb\\nc", "a\tb\nc"},
        {"an unquoted comma makes a list", "a, b", std::nullopt},
        {"a byte array is no text", "@ByteArray(abc)", std::nullopt},
        {"a variant is no text", "@Variant(\\0\\0\\0\\x7f)", std::nullopt},
        {"text starting with @ is doubled", "@@home", "@home"},
        {"@String form", "@String(x)", "x"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qsettings::unescapeValue(c.raw), c.value) << c.name;
}

TEST(QSettingsIni, SectionsKeysCommentsAndContinuedLines) {
    // Mixes CR LF and LF line ends and starts with a byte order mark, which must not hide the
    // comment behind it. Keys in [General] carry no prefix, while [%General] is a real section of
    // that name and gives "General/appsPath". A backslash at the end of a line joins the next one
    // to it, so "first" and "second" become one value.
    const std::string ini =
        "\xEF\xBB\xBF; written by hand\r\n"
        "[General]\r\n"
        "appsPath=/one\r\n"
        "lastAccountId=0123456789abcdef\r\n"
        "my%20key=spaced\r\n"
        "group\\inner=slashed\r\n"
        "long=first\\\r\nsecond\r\n"
        "appsPath=/two\r\n"
        "[%General]\r\n"
        "appsPath=not general\r\n"
        "[window]\n"
        "size=@Size(10 20)\n"
        "title=%U6E38\n";
    const auto v = qsettings::readIni(ini);
    // The maps are compared whole, so the window size must be missing from the result: its value
    // is no text and is dropped rather than kept in raw form.
    const std::map<std::string, std::string> expected{
        {"appsPath", "/two"},  // the later of two
        {"lastAccountId", "0123456789abcdef"},
        {"my key", "spaced"},
        {"group/inner", "slashed"},
        {"long", "firstsecond"},
        {"General/appsPath", "not general"},
        {"window/title", "%U6E38"},  // values are not keys: no %-escapes
    };
    EXPECT_EQ(v, expected);
    // In keys, %U takes four hex digits and a plain % takes two, so the "38" ends the first escape
    // and %41 gives "A".
    EXPECT_EQ(qsettings::unescapeKey("%U6E38%41"), "游A");
}

// An environment of folders below a temp folder and a registry of the
// test's own values.
struct Fixture {
    test::TempDir dir;
    std::map<std::pair<std::string, std::string>, std::string> registry;
    // The registry function holds a pointer to this fixture, so the Environment must not outlive
    // it. Values are looked up at the time of the call. Without Windows the function stays empty,
    // as there is no registry to ask.
    Environment env(bool windows) {
        Environment e;
        e.windows = windows;
        e.configFolder = dir / "config";
        e.homeFolder = dir / "home";
        e.documentsFolder = dir / "docs";
        if (windows)
            e.registry = [this](const std::string& key, const std::string& name) {
                auto it = registry.find({key, name});
                return it == registry.end() ? std::nullopt : std::optional<std::string>(it->second);
            };
        return e;
    }
};

// An account of sixteen zeros is usable and gives a folder, while sixteen f's or no account key
// mean that no handheld was ever connected. An account that isn't a full ID is reported with its
// text instead of being used in a path.
TEST(ContentManagerFinder, QcmaSettingsFileNamesTheLastAccountsFolder) {
    const struct {
        const char* name;
        std::string conf;    // "" for no file
        std::string folder;  // below the temp folder; "" for none
        std::string reason;
    } cases[] = {
        {"apps path and account", "[General]\nappsPath=@@APPS@@\nlastAccountId=0a1b2c3d4e5f6789\n",
         "apps/PSAVEDATA/0a1b2c3d4e5f6789", ""},
        {"no apps path: the default in the home folder",
         "[General]\nlastAccountId=0a1b2c3d4e5f6789\n", "home/PS Vita/PSAVEDATA/0a1b2c3d4e5f6789",
         ""},
        {"a handheld without account",
         "[General]\nappsPath=@@APPS@@\nlastAccountId=0000000000000000\n",
         "apps/PSAVEDATA/0000000000000000", ""},
        {"never connected", "[General]\nappsPath=@@APPS@@\nlastAccountId=ffffffffffffffff\n", "",
         kNotConnected},
        {"no account key at all", "[General]\nappsPath=@@APPS@@\n", "", kNotConnected},
        {"an account that is no id", "[General]\nappsPath=@@APPS@@\nlastAccountId=12\n", "",
         "qcma 的设置中的账号 ID 无法识别（“12”"},
        {"another section's key does not count",
         "[other]\nappsPath=/x\n[General]\nappsPath=@@APPS@@\nlastAccountId=0a1b2c3d4e5f6789\n",
         "apps/PSAVEDATA/0a1b2c3d4e5f6789", ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        std::string conf = c.conf;
        // The temp folder's path isn't known until the test runs, so the settings carry a mark of
        // 8 characters that is replaced here. The expected path has a single separator before
        // PSAVEDATA, although the value put in already ends with one.
        if (auto at = conf.find("@@APPS@@"); at != std::string::npos)
            conf.replace(at, 8, f.dir / "apps/");  // a trailing separator too
        f.dir.write("config/codestation/qcma.conf", conf);
        const Search s = findSaveFolders(f.env(false));
        if (c.folder.empty()) {
            EXPECT_TRUE(s.folders.empty()) << c.name;
            // Compares just the start of the reason, because the message about an unreadable ID
            // goes on after the part given in the case.
            EXPECT_EQ(s.reason.rfind(c.reason, 0), 0u) << c.name << ": " << s.reason;
            continue;
        }
        ASSERT_EQ(s.folders.size(), 1u) << c.name << ": " << s.reason;
        EXPECT_EQ(s.folders[0].path, f.dir / c.folder) << c.name;
        EXPECT_EQ(s.folders[0].manager, "qcma") << c.name;
        EXPECT_NE(s.folders[0].how.find("qcma.conf"), std::string::npos) << c.name;
        // None of the cases creates the save folder. A folder named by the settings is still
        // reported, with a flag telling that it isn't there yet.
        EXPECT_FALSE(s.folders[0].exists) << c.name;
    }
}

// A save folder is a 16-digit hex ID directly below PSAVEDATA. Either kind of separator, either
// case and a trailing separator are accepted; the last path fails because its ID has just 15
// digits.
TEST(ContentManagerFinder, AccountNamesAndFolderShapes) {
    EXPECT_EQ(accountName("0000000000000000"), kNoAccountName);
    EXPECT_EQ(accountName("0a1b2c3d4e5f6789"), "账号 0a1b2c3d4e5f6789");
    EXPECT_TRUE(isSaveFolderPath("/h/PS Vita/PSAVEDATA/0a1b2c3d4e5f6789/"));
    EXPECT_TRUE(isSaveFolderPath("C:\\PS Vita\\psavedata\\0A1B2C3D4E5F6789"));
    EXPECT_FALSE(isSaveFolderPath("/h/PS Vita/APP/0a1b2c3d4e5f6789"));
    EXPECT_FALSE(isSaveFolderPath("/h/PSAVEDATA/0a1b2c3d4e5f678"));
}

// Without qcma: the official assistant's key (either spelling), then the
// default folder, whose account folders (not qcma's placeholder) count.
TEST(ContentManagerFinder, AssistantKeyThenDefaultFolder) {
    {
        Fixture f;
        f.dir.mkdir("cma/PSAVEDATA/1111111111111111");
        f.dir.mkdir("cma/PSAVEDATA/2222222222222222");
        f.dir.mkdir("cma/PSAVEDATA/ffffffffffffffff");
        f.dir.mkdir("cma/PSAVEDATA/notanaccount");
        f.registry[{kAssistantKeys[1], kAssistantHomeValue}] = f.dir / "cma";
        const Search s = findSaveFolders(f.env(true));
        // Four folders exist and two count: the sixteen f's are qcma's placeholder and
        // "notanaccount" is no ID. The checks by index also expect the accounts in ascending
        // order.
        ASSERT_EQ(s.folders.size(), 2u) << s.reason;
        EXPECT_EQ(s.folders[0].path, f.dir / "cma/PSAVEDATA/1111111111111111");
        EXPECT_EQ(s.folders[1].account, "2222222222222222");
        EXPECT_EQ(s.folders[0].manager, "官方内容管理助手");
        EXPECT_TRUE(s.folders[0].exists);
    }
    {
        Fixture f;  // the key, but no account yet
        f.dir.mkdir("cma/PSAVEDATA");
        f.registry[{kAssistantKeys[0], kAssistantHomeValue}] = f.dir / "cma";
        const Search s = findSaveFolders(f.env(true));
        EXPECT_TRUE(s.folders.empty());
        // An assistant that is set up but has no account gets a reason of its own, unlike the one
        // for finding no manager at all.
        EXPECT_NE(s.reason.find("还没有账号文件夹"), std::string::npos) << s.reason;
    }
    {
        Fixture f;  // qcma's registry key comes before the assistant's
        f.registry[{kQcmaKey, "appsPath"}] = f.dir / "q";
        f.registry[{kQcmaKey, "lastAccountId"}] = "3333333333333333";
        f.registry[{kAssistantKeys[0], kAssistantHomeValue}] = f.dir / "cma";
        const Search s = findSaveFolders(f.env(true));
        // Both managers have registry values here, so a single result with qcma's path shows that
        // the search stops at qcma instead of adding up the two.
        ASSERT_EQ(s.folders.size(), 1u);
        EXPECT_EQ(s.folders[0].path, f.dir / "q/PSAVEDATA/3333333333333333");
    }
    {
        Fixture f;  // Windows: the default below Documents
        f.dir.mkdir("docs/PS Vita/PSAVEDATA/4444444444444444");
        // The registry map is empty, so both lookups fail and the search falls through to the
        // default folder.
        const Search s = findSaveFolders(f.env(true));
        ASSERT_EQ(s.folders.size(), 1u) << s.reason;
        EXPECT_EQ(s.folders[0].path, f.dir / "docs/PS Vita/PSAVEDATA/4444444444444444");
    }
    {
        Fixture f;  // nothing anywhere
        const Search s = findSaveFolders(f.env(false));
        EXPECT_TRUE(s.folders.empty());
        EXPECT_NE(s.reason.find("找不到内容管理助手"), std::string::npos) << s.reason;
    }
}

#ifdef _WIN32
// The registry layer on a key the test writes and removes.
TEST(ContentManagerFinder, RegistryValuesWrittenByTheTest) {
    // A key of the test's own under the current user, so the settings of a real qcma on the
    // machine are neither read nor changed.
    const std::wstring key = L"Software\\KestrowTest\\qcma";
    HKEY h = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // The byte count passed for a REG_SZ value includes the closing NUL, hence the size plus one,
    // times the width of wchar_t. The two CJK characters check the conversion from UTF-16 to
    // UTF-8.
    const std::wstring apps = L"C:/Users/u/Documents/PS Vita \x6e38\x620f";
    ::RegSetValueExW(h, L"appsPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(apps.c_str()),
                     static_cast<DWORD>((apps.size() + 1) * sizeof(wchar_t)));
    const DWORD number = 7;
    ::RegSetValueExW(h, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                     sizeof number);
    ::RegCloseKey(h);
    EXPECT_EQ(platform::userRegistryText("Software\\KestrowTest\\qcma", "appsPath"),
              "C:/Users/u/Documents/PS Vita 游戏");
    // A value of another type counts as no text, just like a missing value or a missing key, so
    // callers have a single "nothing there" result to handle.
    EXPECT_EQ(platform::userRegistryText("Software\\KestrowTest\\qcma", "number"), std::nullopt);
    EXPECT_EQ(platform::userRegistryText("Software\\KestrowTest\\qcma", "missing"), std::nullopt);
    EXPECT_EQ(platform::userRegistryText("Software\\KestrowTest\\none", "appsPath"), std::nullopt);
    // The finder on those values: qcma's key read from the test's own.
    const std::wstring account = L"0a1b2c3d4e5f6789";
    // RegCreateKeyExW opens a key that already exists and keeps its values, so appsPath from above
    // is still there when the account is added.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(h, L"lastAccountId", 0, REG_SZ, reinterpret_cast<const BYTE*>(account.c_str()),
                     static_cast<DWORD>((account.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(h);
    Environment env;
    env.windows = true;
    // Redirects qcma's key to the test's and passes other keys on unchanged. The finder thus runs
    // with its own key name while the values come through the real registry functions.
    env.registry = [](const std::string& subKey, const std::string& name) {
        return platform::userRegistryText(
            subKey == kQcmaKey ? std::string("Software\\KestrowTest\\qcma") : subKey, name);
    };
    const Search s = findSaveFolders(env);
    ASSERT_EQ(s.folders.size(), 1u) << s.reason;
    EXPECT_EQ(s.folders[0].path, "C:/Users/u/Documents/PS Vita 游戏/PSAVEDATA/0a1b2c3d4e5f6789");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KestrowTest");
}
#endif

}  // namespace
}  // namespace kestrow::contentmanager
