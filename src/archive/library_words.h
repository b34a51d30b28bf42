#pragma once
// What libarchive says when an archive cannot be read, in the user's words:
// its English messages (ZIP, RAR, RAR5 and 7z readers, the read core, the
// file reader and the decompressors) grouped by what happened, in Chinese.
#include <string>

namespace kestrow::archive::detail {

// The user's words for what libarchive reported while reading an archive:
// its English text mapped to a Chinese reason, on one line. english may be
// empty (the library said nothing) or hold line breaks.
std::string libraryWords(const std::string& english);

}  // namespace kestrow::archive::detail
