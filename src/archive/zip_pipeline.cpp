#include "archive/zip_pipeline.h"

#include <zlib.h>

#include <algorithm>

#include "archive/archive_job.h"
#include "archive/zip_format.h"
#include "archive/zip_writer.h"
#include "platform/files.h"

namespace kestrow::archive::zip {

namespace {

constexpr std::size_t kWindow = 32 << 10;
constexpr std::size_t kSample = 32 << 10;
// Each chunk of a file worth deflating is sampled again at a few places
// before the full deflate; a chunk none of whose samples shrinks is stored.
constexpr std::size_t kChunkSample = 4 << 10;
constexpr int kChunkSamples = 4;

}  // namespace

Item::~Item() {
    if (fd >= 0) platform::files::close(fd);
}

class Deflater {
public:
    explicit Deflater(int level) {
        ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Raw deflate of in[0, len), primed with dict; the output ends on a byte
    // boundary (sync flush) so that the next chunk's output can follow it, or
    // ends the stream when last.
    bool run(const unsigned char* dict, std::size_t dictLen, const unsigned char* in,
             std::size_t len, bool last, std::vector<unsigned char>& out) {
        if (!ok_ || deflateReset(&z_) != Z_OK) return false;
        if (dictLen && deflateSetDictionary(&z_, dict, static_cast<uInt>(dictLen)) != Z_OK)
            return false;
        out.resize(deflateBound(&z_, static_cast<uLong>(len)) + 64);
        z_.next_in = const_cast<unsigned char*>(in);
        z_.avail_in = static_cast<uInt>(len);
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(out.size());
        int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (int rounds = 0; rounds < 64; ++rounds) {
            int r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) return false;
            bool finished = last ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0);
            if (finished) {
                out.resize(out.size() - z_.avail_out);
                return true;
            }
            if (z_.avail_out == 0) {
                std::size_t used = out.size();
                out.resize(out.size() * 2);
                z_.next_out = out.data() + used;
                z_.avail_out = static_cast<uInt>(out.size() - used);
            }
        }
        return false;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

namespace {

// Decides whether a file is worth deflating from a sample of its start and
// its middle: a file that a fast deflate shrinks by less than 3% (already
// compressed or encrypted data) is stored.
bool worthDeflating(int fd, std::uint64_t size) {
    std::vector<unsigned char> sample;
    auto take = [&](std::uint64_t offset, std::size_t len) {
        std::size_t at = sample.size(), got = 0;
        sample.resize(at + len);
        preadFull(fd, sample.data() + at, len, offset, &got);
        sample.resize(at + got);
    };
    take(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kSample)));
    if (size > 3 * kSample) take(size / 2, kSample);
    if (sample.empty()) return false;
    Deflater fast(1);
    std::vector<unsigned char> out;
    if (!fast.run(nullptr, 0, sample.data(), sample.size(), true, out)) return false;
    return out.size() * 100 < sample.size() * 97;
}

// The same judgement for one chunk of a file that sampled as compressible:
// a few slices of it, each primed with the 32 KiB before it, go through the
// fast deflate. False when none of them shrinks by 3%: a chunk of packed
// media inside a file that compresses elsewhere is stored without paying a
// full deflate first.
bool chunkWorthDeflating(const unsigned char* buf, std::size_t dictLen, std::size_t len,
                         Deflater& fast, std::vector<unsigned char>& out) {
    if (len < kChunkSamples * kChunkSample * 2) return true;  // small: deflate it
    for (int i = 0; i < kChunkSamples; ++i) {
        std::size_t at = dictLen + len / kChunkSamples * static_cast<std::size_t>(i);
        std::size_t primed = std::min(at, kWindow);
        if (!fast.run(buf + at - primed, primed, buf + at, kChunkSample, true, out)) return true;
        if (out.size() * 100 < kChunkSample * 97) return true;
    }
    return false;
}

}  // namespace

CompressionPipeline::CompressionPipeline(Items& items, detail::JobControl& job,
                                         const WriterOptions& opt)
    : job_(job), opt_(opt) {
    for (auto& it : items) {
        if (it->folder || it->size == 0) continue;
        if (opt_.sources) {
            it->origin = opt_.sources->find(it->dev, it->ino);
            if (it->origin && !it->origin->archive->carriable(it->origin->entry))
                it->origin.reset();
        }
        it->firstChunk = chunks_.size();
        for (std::uint64_t off = 0; off < it->size; off += opt_.chunkSize) {
            Chunk c;
            c.item = it.get();
            c.offset = off;
            c.len =
                static_cast<std::size_t>(std::min<std::uint64_t>(opt_.chunkSize, it->size - off));
            c.last = off + c.len >= it->size;
            chunks_.push_back(c);
        }
        it->chunkCount = chunks_.size() - it->firstChunk;
    }
    unsigned threads = opt_.threads ? opt_.threads : std::thread::hardware_concurrency();
    threads_ = std::clamp(threads, 1u, 8u);
    slots_.resize(threads_ * 3 + 2);
}

bool CompressionPipeline::start() {
    try {
        if (!chunks_.empty())
            for (unsigned i = 0; i < threads_; ++i) pool_.emplace_back([this] { compressLoop(); });
    } catch (...) {
        // Fewer threads than asked; none at all is a failure.
    }
    return chunks_.empty() || !pool_.empty();
}

void CompressionPipeline::stop() {
    {
        std::lock_guard lock(mutex_);
        abort_ = true;
    }
    canClaim_.notify_all();
    for (auto& t : pool_) t.join();
    pool_.clear();
}

void CompressionPipeline::judge(Item& it) {
    std::call_once(it.judged, [&] {
        it.fd = platform::files::openRead(it.path);
        if (it.fd < 0) {
            it.unreadable = true;
            return;
        }
        if (it.origin) {
            const SourceArchive& src = *it.origin->archive;
            const CentralEntry& e = src.directory().entries[it.origin->entry];
            if (src.dataOffset(it.origin->entry, it.carriedFrom) &&
                sameAsEntry(it.fd, it.size, e, job_)) {
                it.carried = true;
                return;
            }
        }
        it.store = !worthDeflating(it.fd, it.size);
    });
}

void CompressionPipeline::compressLoop() {
    Deflater deflater(opt_.level);
    Deflater storer(0);
    Deflater fast(1);
    for (;;) {
        std::size_t seq;
        {
            std::unique_lock lock(mutex_);
            canClaim_.wait(lock, [&] {
                return abort_ || claimed_ >= chunks_.size() || claimed_ < written_ + slots_.size();
            });
            if (abort_ || claimed_ >= chunks_.size()) return;
            seq = claimed_++;
        }
        Slot& slot = slots_[seq % slots_.size()];
        compress(chunks_[seq], slot, deflater, storer, fast);
        {
            std::lock_guard lock(mutex_);
            slot.ready = true;
        }
        ready_.notify_all();
    }
}

void CompressionPipeline::compress(const Chunk& c, Slot& s, Deflater& deflater, Deflater& storer,
                                   Deflater& fast) {
    Item& it = *c.item;
    judge(it);
    s.error = true;
    s.deflated = false;
    s.inLen = 0;
    if (it.unreadable || job_.stopRequested()) return;
    if (it.carried) {  // the writer copies the source entry's data
        s.error = false;
        return;
    }
    s.dictLen = it.store ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(c.offset, kWindow));
    s.in.resize(s.dictLen + c.len);
    // A file that changed size while it is packed fails as a whole.
    if (!preadFull(it.fd, s.in.data(), s.in.size(), c.offset - s.dictLen)) return;
    s.inLen = c.len;
    const unsigned char* data = s.in.data() + s.dictLen;
    s.crc = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(c.len)));
    if (!it.store) {
        // Data that does not shrink goes into stored deflate blocks.
        if (!chunkWorthDeflating(s.in.data(), s.dictLen, c.len, fast, s.out)) {
            if (!storer.run(nullptr, 0, data, c.len, c.last, s.out)) return;
        } else {
            if (!deflater.run(s.in.data(), s.dictLen, data, c.len, c.last, s.out)) return;
            if (s.out.size() > c.len && !storer.run(nullptr, 0, data, c.len, c.last, s.out)) return;
        }
        s.deflated = true;
    }
    s.error = false;
}

Slot& CompressionPipeline::await(std::size_t seq) {
    Slot& slot = slots_[seq % slots_.size()];
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return slot.ready; });
    return slot;
}

void CompressionPipeline::release(Slot& slot) {
    {
        std::lock_guard lock(mutex_);
        slot.ready = false;
        ++written_;
    }
    canClaim_.notify_all();
}

void CompressionPipeline::pass(const Item& it) {
    for (std::size_t i = 0; i < it.chunkCount; ++i) release(await(it.firstChunk + i));
}

}  // namespace kestrow::archive::zip
