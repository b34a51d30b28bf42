#pragma once
// CRC-32 and raw deflate decoding for the ZIP and RAR readers: ISA-L where
// the build has it (about twice zlib's speed at both), zlib where it has
// not (the Windows build, KESTROW_ZLIB_INFLATE).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrow::archive {

// The CRC-32 (ZIP's and RAR's) of data, continuing crc (0 to start).
std::uint32_t crc32Of(std::uint32_t crc, const void* data, std::size_t n);

// One raw deflate stream at a time, its output's CRC-32 kept along.
class RawInflate {
public:
    RawInflate();
    ~RawInflate();
    RawInflate(const RawInflate&) = delete;
    RawInflate& operator=(const RawInflate&) = delete;

    // Starts a new stream.
    void begin();
    // The next input; it must be used up (inputLeft() == 0) before more.
    void input(const unsigned char* data, std::size_t n);
    std::size_t inputLeft() const;
    // Decodes into out; the bytes written (0 when it needs input), or -1
    // when the data is no deflate stream.
    std::int64_t output(unsigned char* out, std::size_t cap);
    // The stream's last block has been decoded.
    bool finished() const;
    // The CRC-32 of everything output since begin().
    std::uint32_t crc() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kestrow::archive
