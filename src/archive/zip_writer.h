#pragma once
// Adding folders and files to a ZIP archive the way "7z a -tzip" does: the
// archive is made when absent; an existing one keeps its entries, and an entry
// of the same name as a new one is replaced. A folder goes in under its own
// name with its content below it, a file under its file name.
//
// Written here rather than through libarchive's ZIP writer because packing
// must use every core and store what does not compress, and libarchive's
// writer compresses each entry itself, on one thread, and cannot take data
// compressed elsewhere nor copy an existing entry without recompressing it.
// So: each file is judged from samples (deflate what compresses, store what
// does not), large files are cut into chunks that are deflated in parallel
// with zlib (each chunk primed with the 32 KiB before it, so the chunks join
// into one deflate stream; a chunk whose samples do not compress is stored),
// and entries of an existing archive are copied as they are, encrypted ones
// included. A file extracted earlier from a ZIP that is still byte for byte
// what that entry holds gets the entry's compressed data as it stands
// (SourceIndex, zip_carry_over.h) instead of being compressed again. The
// format records are in zip_format.h, the compressing threads in
// zip_pipeline.h.
#include <cstddef>
#include <string>
#include <vector>

#include "archive/zip_carry_over.h"
#include "archive/zip_format.h"

namespace kestrow::archive::detail {
class JobControl;
}

namespace kestrow::archive::zip {

struct WriterOptions {
    int level = 6;         // zlib level for what compresses
    unsigned threads = 0;  // compressing threads; 0: one per core
    std::size_t chunkSize = 1 << 20;
    bool forceZip64 = false;  // ZIP64 records even where not needed (tests)
    // Files extracted earlier: one that proves identical to its entry (same
    // size and CRC-32, computed anew from the file) gets the entry's data.
    const SourceIndex* sources = nullptr;
};

// Why a packing must not add to the file at zipPath: "" when there is none
// or it is a ZIP whose directory checks out; else "NAME 已损坏（可能是上次打包
// 被中断）：" and the reader's reason (or that it is no file).
std::string existingArchiveProblem(const std::string& zipPath);

// Adds the sources to zipPath. The archive is written to a work file beside
// it (".kestrow-<pid>-<n>.part") that replaces it at the end, so a failure, a
// cancel or a killed process leaves the old archive (or none) in place; the
// next packing in that folder removes work files of processes that are gone.
// An existing file that is not a sound ZIP is left alone, nothing is added,
// and the job fails with existingArchiveProblem's reason. True when the
// archive was written.
bool addToZip(const std::string& zipPath, const std::vector<std::string>& sources,
              detail::JobControl& job, const WriterOptions& options = {});

}  // namespace kestrow::archive::zip
