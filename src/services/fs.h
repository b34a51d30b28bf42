#pragma once
// File-system helpers on UTF-8 path texts. Paths travel through the program as
// UTF-8 strings, joined the way the windows join them ("app" + "/bin/Ver.ini");
// these helpers are the one place that turns them into std::filesystem paths.
// None of them throws: a failure is a false, an empty result or a nullopt.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::fs {

std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& p);

// The platform's separator as the windows join paths with it.
inline constexpr char kSep = '/';

// Something of that name is there (file, folder or link, hidden ones too).
bool exists(const std::string& path);
// A file (not a folder) of that name is there.
bool isFile(const std::string& path);
bool isDir(const std::string& path);
std::optional<std::uint64_t> fileSize(const std::string& path);

// Full paths of the folder's files (everything but folders), in the order the
// file system lists them; hidden files included. Empty when it cannot be listed.
std::vector<std::string> listFiles(const std::string& folder);
// Full paths of the folder's subfolders, in listed order. Links to folders are
// not listed, so walks never leave the tree or loop.
std::vector<std::string> listFolders(const std::string& folder);
// Names (not paths) of every entry, files and folders, in listed order.
std::vector<std::string> listNames(const std::string& folder);

// Creates one folder level. True when it exists as a folder afterwards.
bool makeDir(const std::string& path);
bool makeDirs(const std::string& path);
// Deletes one file (or link). True when it was deleted.
bool removeFile(const std::string& path);
// Deletes a folder with everything below it; links are removed, never followed.
bool removeTree(const std::string& path);
// Renames or moves a file or folder (same file system, or copy+delete for a file).
bool rename(const std::string& from, const std::string& to);
// Copies one file, replacing the target.
bool copyFile(const std::string& from, const std::string& to);

// The text after the last separator.
std::string fileName(const std::string& path);
// The text up to, not including, the last separator ("" when there is none).
std::string parentOf(const std::string& path);

// ASCII letters to upper case; other characters unchanged.
std::string upper(std::string_view s);
// The last n characters (UTF-8 aware) of s.
std::string lastChars(std::string_view s, std::size_t n);
// The upper-cased last three characters: the file kind ("VPK", "ZIP", "RAR").
std::string kindOf(std::string_view path);

// True when text is a single plain name usable as a folder name: not empty,
// not "." or "..", and none of \ / : * ? " < > |.
bool isPlainName(std::string_view text);

}  // namespace kestrow::fs
