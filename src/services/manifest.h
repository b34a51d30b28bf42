#pragma once
// The list of what a batch wrote, with the SHA-256 of every file, in the
// text form of sha256sum ("HASH  PATH", paths relative to the save root,
// UTF-8), so that standard tools read it too; and the check of a copy (a
// memory card's folder, another disk) against it.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/file_hash.h"
#include "services/report.h"

namespace kestrow::manifest {

struct Entry {
    std::string hash;  // 64 lower-case hex digits
    std::string path;  // relative, "/" between its parts
};

// One line as sha256sum writes it, without its line end: "HASH  PATH"; a
// path holding a backslash, a CR or an LF is escaped ("\\", "\r", "\n") and
// the line starts with a backslash.
std::string lineOf(const Entry& e);

struct Parsed {
    std::vector<Entry> entries;
    // "第 N 行格式不对" for each line that is no manifest line.
    std::vector<std::string> errors;
};
// The entries of a manifest's text (sha256sum's text and binary forms,
// escaped lines too; empty lines passed over).
Parsed parse(std::string_view text);

// The manifest file at path, read and parsed. Its errors in the user's
// words, each whole: "无法读取清单 PATH", "PATH: 第 N 行格式不对",
// "PATH 中没有文件"; a manifest with any is not to be used.
Parsed load(const std::string& path);

// Hashing files, for a manifest and its check (services/file_hash.h).
using filehash::hashFile;
using filehash::hashFiles;
using filehash::hashOpenFile;
using filehash::Job;

// Every regular file (or link to one) below folder, files before
// subfolders; links to folders are not followed, FIFOs and the like are
// passed over.
std::vector<std::string> filesBelow(const std::string& folder);

struct Written {
    bool ok = false;
    std::size_t files = 0;
    std::string error;  // why not, when not ok
};
// Writes the manifest of every file below the folders (each inside root),
// their paths relative to root, sorted; under a work name, renamed into
// place when whole. A file that cannot be read fails the whole manifest.
Written write(const std::string& root, const std::vector<std::string>& folders,
              const std::string& manifestPath, const Job& job = {});

struct Verdict {
    std::size_t checked = 0;           // entries whose file was read and matched
    std::vector<std::string> missing;  // entries without their file
    std::vector<std::string> changed;  // entries whose file has other bytes
    std::vector<std::string> unreadable;
    // Files below the manifest's top folders that it does not name.
    std::vector<std::string> extra;
    // Entries that lead out of the folder (.., an absolute path, a drive,
    // a link that points out): never read.
    std::vector<std::string> outside;
    bool stopped = false;
    bool sound() const {
        return missing.empty() && changed.empty() && unreadable.empty() && extra.empty() &&
               outside.empty() && !stopped;
    }
};
// The copy below folder against the entries. Each file is read once, and
// only files below folder are read or listed.
Verdict verify(const std::string& folder, const std::vector<Entry>& entries, const Job& job = {});

// What a verify says of an entry that leads out of its folder.
inline constexpr const char* kOutsideFolder = "不在目录中，未读取";

// The bytes of the entries' files below folder (what a verify reads).
std::uint64_t bytesToRead(const std::string& folder, const std::vector<Entry>& entries);

// The verdict as report rows: each file that is not as listed (its path
// below folder, and 缺少, 不一致, 无法读取, 不在清单中 or 不在目录中，未读取).
std::vector<report::Row> reportRows(const std::string& folder, const Verdict& v);

// "N 个文件校验一致，缺少 M 个，不一致 K 个，多出 J 个，无法读取 U 个，
// 不在目录中 O 个", the
// parts after the first left out when they are 0; after "已停止：" when the
// check was stopped.
std::string summaryLine(const Verdict& v);

}  // namespace kestrow::manifest
