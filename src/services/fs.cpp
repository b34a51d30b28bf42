#include "services/fs.h"

#include <system_error>

namespace stdfs = std::filesystem;

namespace kestrow::fs {

stdfs::path toPath(const std::string& utf8) {
    return stdfs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const stdfs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

bool exists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    auto st = stdfs::symlink_status(toPath(path), ec);
    return !ec && st.type() != stdfs::file_type::not_found && st.type() != stdfs::file_type::none;
}

bool isFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    auto st = stdfs::status(toPath(path), ec);
    return !ec && stdfs::exists(st) && !stdfs::is_directory(st);
}

bool isDir(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return stdfs::is_directory(toPath(path), ec);
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
    std::error_code ec;
    auto n = stdfs::file_size(toPath(path), ec);
    if (ec) return std::nullopt;
    return n;
}

namespace {

enum class Want { Files, Folders, All };

template <typename F>
void forEachEntry(const std::string& folder, Want want, F&& f) {
    std::error_code ec;
    stdfs::directory_iterator it(toPath(folder), ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code ec2;
        bool realDir = it->is_directory(ec2) && !it->is_symlink(ec2);
        bool linkToDir = it->is_symlink(ec2) && it->is_directory(ec2);
        if (want == Want::Folders && !realDir) continue;
        if (want == Want::Files && (realDir || linkToDir)) continue;
        f(it->path());
    }
}

}  // namespace

std::vector<std::string> listFiles(const std::string& folder) {
    std::vector<std::string> out;
    forEachEntry(folder, Want::Files, [&](const stdfs::path& p) { out.push_back(fromPath(p)); });
    return out;
}

std::vector<std::string> listFolders(const std::string& folder) {
    std::vector<std::string> out;
    forEachEntry(folder, Want::Folders, [&](const stdfs::path& p) { out.push_back(fromPath(p)); });
    return out;
}

std::vector<std::string> listNames(const std::string& folder) {
    std::vector<std::string> out;
    forEachEntry(folder, Want::All,
                 [&](const stdfs::path& p) { out.push_back(fromPath(p.filename())); });
    return out;
}

bool makeDir(const std::string& path) {
    std::error_code ec;
    stdfs::create_directory(toPath(path), ec);
    return isDir(path);
}

bool makeDirs(const std::string& path) {
    std::error_code ec;
    stdfs::create_directories(toPath(path), ec);
    return isDir(path);
}

bool removeFile(const std::string& path) {
    std::error_code ec;
    auto p = toPath(path);
    auto st = stdfs::symlink_status(p, ec);
    if (ec || st.type() == stdfs::file_type::directory) return false;
    return stdfs::remove(p, ec) && !ec;
}

bool removeTree(const std::string& path) {
    std::error_code ec;
    stdfs::remove_all(toPath(path), ec);
    return !ec && !exists(path);
}

bool rename(const std::string& from, const std::string& to) {
    std::error_code ec;
    stdfs::rename(toPath(from), toPath(to), ec);
    if (!ec) return true;
    if (ec == std::errc::cross_device_link && isFile(from) && !isDir(to)) {
        // Another file system: copy, then delete the source.
        if (!copyFile(from, to)) return false;
        if (removeFile(from)) return true;
        removeFile(to);
    }
    return false;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    return stdfs::copy_file(toPath(from), toPath(to), stdfs::copy_options::overwrite_existing, ec) &&
           !ec;
}

std::string fileName(const std::string& path) {
#ifdef _WIN32
    auto pos = path.find_last_of("/\\");
#else
    auto pos = path.rfind(kSep);
#endif
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string parentOf(const std::string& path) {
    auto pos = path.rfind(kSep);
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lastChars(std::string_view s, std::size_t n) {
    std::size_t pos = s.size();
    while (n > 0 && pos > 0) {
        --pos;
        // Step back over UTF-8 continuation bytes to the start of the character.
        while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
        --n;
    }
    return std::string(s.substr(pos));
}

std::string kindOf(std::string_view path) { return upper(lastChars(path, 3)); }

bool isPlainName(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    return text.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

}  // namespace kestrow::fs
