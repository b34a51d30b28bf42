#pragma once
// Decoding of Deflate64, the "enhanced deflate" of ZIP compression method 9,
// which Windows' compressed folders write for large files and which neither
// libarchive nor ISA-L reads. It is deflate (RFC 1951) with three changes: a
// 64 KiB window, length code 285 standing for 3 plus 16 extra bits (lengths
// 3 to 65538) and distance codes 30 and 31 in use (distances up to 65536).
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrow::archive::zip {

// Decodes one raw Deflate64 stream (ZIP method 9), pulling compressed bytes
// through input and handing decompressed bytes in order to output.
class Inflate64 {
public:
    // Fills buf with up to cap compressed bytes; returns how many (0: no more input).
    using Input = std::function<std::size_t(unsigned char* buf, std::size_t cap)>;
    // Takes the next decompressed bytes; false stops the decoding (Result::Stopped).
    using Output = std::function<bool(const unsigned char* data, std::size_t size)>;
    enum class Result { Done, Truncated, BadData, Stopped };
    // Done once the final block has ended. consumed, when given, receives the number of
    // input bytes the stream took (up to and including the byte holding the final block's last bit).
    //
    // Output comes in pieces of at most 256 KiB. Input may be read past the
    // stream's end (the bytes after it are left alone), and consumed is only
    // written when the result is Done. On any other result the bytes already
    // handed to output are the start of what the stream holds, never data
    // decoded from bits that were not there.
    static Result decode(const Input& input, const Output& output,
                         std::uint64_t* consumed = nullptr);
};

}  // namespace kestrow::archive::zip
