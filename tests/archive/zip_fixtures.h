#pragma once
// ZIP archives for the archive tests, written with libarchive's ZIP writer.
#include <string>
#include <vector>

namespace kestrow::test {

struct ZipEntry {
    enum Kind { File, Folder, Symlink };
    std::string name;
    std::string data;  // a file's content, or a link's target
    Kind kind = File;
};

enum class ZipCipher { None, ZipCrypto, Aes256 };

struct ZipLayout {
    ZipCipher cipher = ZipCipher::None;
    std::string password;
    bool store = false;       // no compression
    bool gbkNames = false;    // names in code page 936, without the UTF-8 mark
};

std::string makeZip(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {});

// Bytes that do not compress (a fixed pseudo-random sequence).
std::string randomBytes(std::size_t n, unsigned seed = 1);

// Names and contents of the regular files below a folder, paths relative to
// it, in sorted order: "a/b.txt" -> content.
std::vector<std::pair<std::string, std::string>> treeFiles(const std::string& folder);
// Every path below a folder (files, folders, links), relative, sorted.
std::vector<std::string> treePaths(const std::string& folder);

// The entries of an archive as libarchive reads them: name -> content
// (folders end in "/", content empty).
std::vector<std::pair<std::string, std::string>> readArchive(const std::string& path,
                                                             const std::string& password = "");

}  // namespace kestrow::test
