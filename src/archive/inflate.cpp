/*
 * Wraps one of two decoders, chosen at build time, behind the same calls. A caller starts with
 * begin(), hands over a block with input(), and calls output() until the block is used up or
 * finished() is true. The checksum advances with each piece of output, so crc() is ready when the
 * stream ends.
 */
#include "archive/inflate.h"

#ifdef KESTROW_ZLIB_INFLATE
#include <zlib.h>

#include <algorithm>
#else
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace kestrow::archive {

#ifdef KESTROW_ZLIB_INFLATE

std::uint32_t crc32Of(std::uint32_t crc, const void* data, std::size_t n) {
    const auto* p = static_cast<const Bytef*>(data);
    uLong c = crc;
    while (n > 0) {
        // zlib takes a 32-bit length, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three rounds.
        const auto step = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        c = ::crc32(c, p, step);
        p += step;
        n -= step;
    }
    return static_cast<std::uint32_t>(c);
}

struct RawInflate::State {
    z_stream z{};
    bool open = false;
    bool finished = false;
    std::uint32_t crc = 0;
    ~State() {
        if (open) inflateEnd(&z);
    }
};

RawInflate::RawInflate() : s_(std::make_unique<State>()) {}
RawInflate::~RawInflate() = default;

void RawInflate::begin() {
    // A reset reuses the memory of the first init. If that init failed, open stays false, output()
    // returns -1, and the next begin() tries again.
    if (s_->open)
        inflateReset(&s_->z);
    else
        s_->open = inflateInit2(&s_->z, -MAX_WBITS) == Z_OK;
    s_->z.next_in = nullptr;
    s_->z.avail_in = 0;
    s_->finished = false;
    s_->crc = 0;
}

// Only the pointer is kept, so the caller's buffer must stay unchanged until inputLeft() is 0.
void RawInflate::input(const unsigned char* data, std::size_t n) {
    s_->z.next_in = const_cast<Bytef*>(data);
    s_->z.avail_in = static_cast<uInt>(n);
}

std::size_t RawInflate::inputLeft() const { return s_->z.avail_in; }

std::int64_t RawInflate::output(unsigned char* out, std::size_t cap) {
    if (!s_->open) return -1;
    if (s_->finished) return 0;
    s_->z.next_out = out;
    s_->z.avail_out = static_cast<uInt>(cap);
    const int r = inflate(&s_->z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible, as with empty input, so it yields 0 bytes
    // rather than an error.
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return -1;
    if (r == Z_STREAM_END) s_->finished = true;
    const std::size_t n = cap - s_->z.avail_out;
    s_->crc = crc32Of(s_->crc, out, n);
    return static_cast<std::int64_t>(n);
}

bool RawInflate::finished() const { return s_->finished; }
std::uint32_t RawInflate::crc() const { return s_->crc; }

#else

std::uint32_t crc32Of(std::uint32_t crc, const void* data, std::size_t n) {
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), n);
}

struct RawInflate::State {
    inflate_state st{};
};

RawInflate::RawInflate() : s_(std::make_unique<State>()) {}
RawInflate::~RawInflate() = default;

void RawInflate::begin() {
    isal_inflate_init(&s_->st);
    // Set after the init, which clears the flag; it makes ISA-L keep the gzip CRC while expecting
    // no header.
    s_->st.crc_flag = ISAL_GZIP_NO_HDR;
}

void RawInflate::input(const unsigned char* data, std::size_t n) {
    s_->st.next_in = const_cast<std::uint8_t*>(data);
    s_->st.avail_in = static_cast<std::uint32_t>(n);
}

std::size_t RawInflate::inputLeft() const { return s_->st.avail_in; }

std::int64_t RawInflate::output(unsigned char* out, std::size_t cap) {
    s_->st.next_out = out;
    s_->st.avail_out = static_cast<std::uint32_t>(cap);
    if (isal_inflate(&s_->st) < 0) return -1;
    return static_cast<std::int64_t>(cap - s_->st.avail_out);
}

bool RawInflate::finished() const { return s_->st.block_state == ISAL_BLOCK_FINISH; }
std::uint32_t RawInflate::crc() const { return s_->st.crc; }

#endif

}  // namespace kestrow::archive
