#pragma once
// The program's text files: GBK on disk with CR LF line ends, UTF-8 inside.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::textfile {

// The file's raw bytes; nullopt when it cannot be opened or read.
std::optional<std::string> readBytes(const std::string& path);
// At most the first n bytes of the file; nullopt when it cannot be read.
std::optional<std::string> readHead(const std::string& path, std::size_t n);
// Replaces the file's content with the bytes. True on success.
bool writeBytes(const std::string& path, const std::string& bytes);
// The same, written under a work name beside it (PATH.kestrow-part) and
// renamed into place only when whole: the real name never holds part of
// the bytes. True on success; on failure nothing is left under either name
// but what was there before.
bool writeWhole(const std::string& path, const std::string& bytes);

// The text of a file's bytes. The program writes GBK, but a file saved by a
// text editor is often UTF-8: bytes that start with a UTF-8 byte-order mark
// (left out), or that are UTF-8 throughout and no GBK, are taken as UTF-8;
// everything else as GBK. "GBK" here leaves out the user-defined areas,
// which Windows maps to private-use characters and Linux refuses, so both
// systems read every file alike.
std::string decodeText(std::string_view bytes);

// The file's lines, decoded as decodeText decodes. A line ends at CR LF, LF or a lone CR;
// a final line end adds no empty line. nullopt when it cannot be read.
std::optional<std::vector<std::string>> readLines(const std::string& path);
// The file's whole text decoded as decodeText decodes, line ends unchanged.
std::optional<std::string> readText(const std::string& path);
// Replaces the file's content with the text encoded as GBK (no line-end change).
bool writeText(const std::string& path, const std::string& utf8);
// Appends the text plus CR LF, as GBK; creates the file when missing.
bool appendLine(const std::string& path, const std::string& utf8);

// Splits text at CR LF, LF or a lone CR; no empty line after a final line end.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace kestrow::textfile
