#pragma once
// The entries of a ZIP that the reader does not decode itself (BZip2, LZMA,
// XZ, Zstandard, PPMd, encrypted entries), read through libarchive in one
// pass after their records were checked. The data is checked again here:
// every byte counted against the directory's size, the CRC-32 against the
// directory's (but for AES entries of version 2, which carry none and are
// checked by libarchive's authentication code).
#include <cstddef>
#include <string>
#include <vector>

#include "archive/zip_reader.h"

namespace kestrow::archive::zip {

// Reads the listed entries (indexes into zip's directory, ascending) on
// worker 0 of job.
void readThroughLibrary(const std::string& path, const ZipArchive& zip, EntryJob& job,
                        const std::vector<std::size_t>& entries, const ReadOptions& options);

}  // namespace kestrow::archive::zip
