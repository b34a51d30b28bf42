#include "platform/program_folder.h"

#include <filesystem>
#include <system_error>

namespace kestrow::platform {

namespace {

std::string utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

std::string executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return utf8(std::filesystem::current_path(ec));
    return utf8(exe.parent_path());
}

}  // namespace kestrow::platform
