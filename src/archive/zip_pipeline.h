#pragma once
// The compression pipeline of the ZIP writer: the files to pack are cut into
// chunks, and compressing threads work ahead on them (at most a window of
// chunks in memory) while the writer takes them in order. Each file is
// judged once, by whichever thread reaches it first: carried over from the
// entry it was extracted from, stored, or deflated; a chunk whose samples do
// not compress is stored inside the deflate stream.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/zip_carry_over.h"

namespace kestrow::archive::detail {
class JobControl;
}

namespace kestrow::archive::zip {

struct WriterOptions;
// zlib raw deflate, reset for each chunk (zip_pipeline.cpp).
class Deflater;

// A folder or file to add.
struct Item {
    std::string name;  // in the archive; folders end in "/"
    std::string path;  // on disk
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::uint32_t mode = 0;

    std::uint64_t dev = 0;
    std::uint64_t ino = 0;

    std::once_flag judged;
    int fd = -1;
    bool store = true;
    bool unreadable = false;
    std::size_t firstChunk = 0, chunkCount = 0;

    // The entry of an extracted archive this file may be a copy of, and,
    // once the file has proved identical to it, where its data lies.
    std::optional<SourceIndex::Origin> origin;
    bool carried = false;
    std::uint64_t carriedFrom = 0;

    ~Item();
};

using Items = std::vector<std::unique_ptr<Item>>;

// A chunk's data once compressed: the deflate output, or the read data as
// it is (after dictLen bytes of the window before it) for a stored file.
struct Slot {
    std::vector<unsigned char> in, out;
    std::size_t dictLen = 0, inLen = 0;
    std::uint32_t crc = 0;
    bool deflated = false;
    bool error = false;
    bool ready = false;
};

class CompressionPipeline {
public:
    // Cuts the items' files into chunks and finds each file's origin in the
    // options' source index.
    CompressionPipeline(Items& items, detail::JobControl& job, const WriterOptions& opt);
    ~CompressionPipeline() { stop(); }
    CompressionPipeline(const CompressionPipeline&) = delete;
    CompressionPipeline& operator=(const CompressionPipeline&) = delete;

    // Starts the compressing threads. False when there are chunks but no
    // thread could be started (fewer than asked are fine).
    bool start();
    // Tells the threads to stop and waits for them.
    void stop();

    // Opens the file and decides once how it goes in: carried, stored or
    // deflated (unreadable when it does not open).
    void judge(Item& it);
    // Waits for chunk seq; the caller hands the slot back with release().
    Slot& await(std::size_t seq);
    void release(Slot& slot);
    // Awaits and releases the item's chunks unused (a file passed over or
    // carried over), so the threads can work ahead.
    void pass(const Item& it);

private:
    struct Chunk {
        Item* item = nullptr;
        std::uint64_t offset = 0;
        std::size_t len = 0;
        bool last = false;
    };

    void compressLoop();
    void compress(const Chunk& c, Slot& s, Deflater& deflater, Deflater& storer, Deflater& fast);

    detail::JobControl& job_;
    const WriterOptions& opt_;
    unsigned threads_ = 1;
    std::vector<Chunk> chunks_;
    std::vector<Slot> slots_;
    std::vector<std::thread> pool_;
    std::mutex mutex_;
    std::condition_variable canClaim_, ready_;
    std::size_t claimed_ = 0, written_ = 0;
    bool abort_ = false;
};

}  // namespace kestrow::archive::zip
