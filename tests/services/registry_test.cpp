// Text values of the Windows registry, as the About window reads the system
// information program's path.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#endif

namespace kestrow::platform {
namespace {

#ifdef _WIN32
// A key of the test's own under HKEY_CURRENT_USER, removed at the end.
class TestKey {
public:
    // The process id in the key's name keeps two test processes running at once from writing to,
    // or deleting, each other's values.
    TestKey() : path_(L"Software\\KestrowTest-" + std::to_wstring(::GetCurrentProcessId())) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key_, nullptr);
    }
    ~TestKey() {
        ::RegCloseKey(key_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    // A copy would close the same handle and delete the same key a second time.
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    // The registry counts a text value's size in bytes with its terminating null, hence the + 1
    // and the factor: 3000 characters are stored as 6002 bytes.
    void set(const wchar_t* name, DWORD type, const std::wstring& text) {
        ::RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void setNumber(const wchar_t* name, DWORD value) {
        ::RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof value);
    }
    // Must name the same key as path_. It is built again as a narrow string because
    // readRegistryText takes one; the name is plain ASCII, so no conversion is needed.
    std::string path() const {
        return "Software\\KestrowTest-" + std::to_string(::GetCurrentProcessId());
    }

private:
    std::wstring path_;
    HKEY key_ = nullptr;
};

TEST(Registry, ReadsTextValuesAndNothingElse) {
    TestKey key;
    key.set(L"PATH", REG_SZ, L"C:\\程序 文件\\MSINFO32.EXE");
    key.set(L"expanded", REG_EXPAND_SZ, L"%SystemRoot%\\system32\\msinfo32.exe");
    // Far longer than MAX_PATH, so a reader with a buffer of that size could not return it whole.
    key.set(L"long", REG_SZ, std::wstring(3000, L'长'));
    key.setNumber(L"number", 7);
    // The Windows folder differs between machines, so the expected expansion is taken from the
    // environment.
    wchar_t root[MAX_PATH] = {};
    ::GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    ASSERT_NE(root[0], L'\0');
    // Given -1 as length, the call counts the terminating null too: C:\Windows yields 11, and the
    // string gets 10. The second call passes size + 1, so that null lands on the string's own
    // terminator.
    std::string rootUtf8(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, root, -1,
                                                                        nullptr, 0, nullptr,
                                                                        nullptr)) -
                             1,
                         '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, root, -1, rootUtf8.data(),
                          static_cast<int>(rootUtf8.size()) + 1, nullptr, nullptr);

    std::string longText;
    for (int i = 0; i < 3000; ++i) longText += "长";
    struct Case {
        std::string key, value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {key.path(), "PATH", "C:\\程序 文件\\MSINFO32.EXE"},
        {key.path(), "expanded", rootUtf8 + "\\system32\\msinfo32.exe"},
        {key.path(), "long", longText},
        {key.path(), "number", std::nullopt},  // not text
        {key.path(), "missing", std::nullopt},
        {key.path() + "\\no such key", "PATH", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readRegistryText(RegistryHive::CurrentUser, c.key, c.value), c.expected)
            << c.value;
}
#endif

}  // namespace
}  // namespace kestrow::platform
