#include "platform/program_folder.h"

#include <filesystem>
#include <system_error>

#include "services/fs.h"

namespace kestrow::platform {

std::string executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::fromPath(std::filesystem::current_path(ec));
    return fs::fromPath(exe.parent_path());
}

}  // namespace kestrow::platform
