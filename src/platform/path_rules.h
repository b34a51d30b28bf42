#pragma once
// How the system counts and writes paths: the longest path it takes, a
// path's length as it counts it, and a path as the user sees it written.
// Inside the program paths are UTF-8 with "/" separators.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrow::platform {

// The longest path the system takes, its closing NUL counted, in the units
// pathLength counts. Windows: MAX_PATH (260), or 32767 where the system lets
// this program use long paths (Windows 10 and later with the setting
// LongPathsEnabled on; the program declares itself long-path aware).
std::size_t maxPath();

// The length of path as the system counts it against maxPath(): UTF-16
// units on Windows (a Chinese character is one, where UTF-8 takes three
// bytes), bytes elsewhere.
std::size_t pathLength(std::string_view path);

// True when the system cannot take path: it is too long for maxPath().
inline bool pathTooLong(std::string_view path) { return pathLength(path) >= maxPath(); }

// The path written as the system writes paths, for every text a user reads
// (output, lists, reports): "\" separators on Windows, as Explorer shows
// them and takes them back; elsewhere the path as it is.
std::string displayPath(std::string path);

}  // namespace kestrow::platform
