#include "archive/inflate64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kestrow::archive::zip {
namespace {

// ---- sizes -------------------------------------------------------------------

constexpr std::size_t kWindow = 65536;    // the farthest a match reaches back
constexpr std::size_t kMaxMatch = 65538;  // the longest match: code 285 with all 16 extra bits set
constexpr std::size_t kChunk = std::size_t{256} * 1024;  // the most handed to output at once
// Pending output at which it is handed over: one more match or stored block
// (at most 65535 bytes) then still fits in a chunk.
constexpr std::size_t kFlushAt = kChunk - kMaxMatch;
// Matches are copied in whole 8-byte words and may write up to 7 bytes past
// their end; the buffer has room for that behind its last usable byte.
constexpr std::size_t kCopySlack = 8;
constexpr std::size_t kInputChunk = std::size_t{64} * 1024;

// ---- the code tables of RFC 1951 3.2.5, with the Deflate64 changes ------------

// Length codes 257..285. Code 284 covers 227..258 in full, and code 285 is
// not the fixed 258 of deflate but 3 plus 16 extra bits.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0..31; 30 and 31 exist only in Deflate64.
constexpr std::array<std::uint16_t, 32> kDistBase = {1,     2,     3,     4,    5,    7,    9,
                                                     13,    17,    25,    33,   49,   65,   97,
                                                     129,   193,   257,   385,  513,  769,  1025,
                                                     1537,  2049,  3073,  4097, 6145, 8193, 12289,
                                                     16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                     4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                     10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block lists the lengths of the code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kLiteralRootBits = 10;
constexpr unsigned kDistanceRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 7;  // code-length codes are at most 7 bits long

// What an internal step ended with; Ok lets the decoding go on.
enum class Step { Ok, Truncated, BadData, Stopped };

// ---- bits from the input -------------------------------------------------------

// Reads the input's bits from the low bit of each byte up, as deflate packs
// them. Up to 64 bits wait in a word so that most reads cost a shift and a
// mask; refill() tops the word up, by one unaligned 8-byte load while the
// input chunk has 8 bytes left.
class BitReader {
public:
    explicit BitReader(const Inflate64::Input& input) : input_(input), buf_(kInputChunk) {}

    // Tops the word up to at least 56 bits, fewer only at the input's end.
    void refill() {
        if (end_ - next_ >= 8) {
            // Loads 8 bytes and counts only the whole ones that fit. The bits
            // above count_ then hold some of the next byte, which a later
            // load puts in the same place again, so OR-ing keeps them right.
            bits_ |= load64(next_) << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            if (next_ == end_ && !fetch()) return;
            bits_ |= static_cast<std::uint64_t>(*next_++) << count_;
            count_ += 8;
        }
    }
    // The next n bits (n <= 16), zeros past the input's end.
    unsigned peek(unsigned n) const { return static_cast<unsigned>(bits_ & ((1u << n) - 1)); }
    // Skips n bits; false when the input ended before them.
    bool drop(unsigned n) {
        if (n > count_) return false;
        bits_ >>= n;
        count_ -= n;
        return true;
    }
    // Reads an n-bit value (n <= 16); false when the input ended before it.
    bool take(unsigned n, unsigned& value) {
        value = peek(n);
        return drop(n);
    }
    void alignToByte() { drop(count_ & 7); }
    bool copyBytes(unsigned char* dst, std::size_t n);
    // Input bytes taken up to and including the one holding the last bit read.
    std::uint64_t consumed() const {
        return fetched_ - static_cast<std::uint64_t>(end_ - next_) - count_ / 8;
    }

private:
    static std::uint64_t load64(const unsigned char* p) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        return v;
    }
    bool fetch();

    const Inflate64::Input& input_;
    std::vector<unsigned char> buf_;
    const unsigned char* next_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;         // bits of bits_ not read yet
    std::uint64_t fetched_ = 0;  // bytes the input has given in all
    bool ended_ = false;
};

// Takes the next chunk of input; false once the input has ended.
bool BitReader::fetch() {
    if (ended_) return false;
    // An input that claims more than was asked for gets no more than cap.
    std::size_t n = std::min(input_(buf_.data(), buf_.size()), buf_.size());
    ended_ = n == 0;
    next_ = buf_.data();
    end_ = next_ + n;
    fetched_ += n;
    return !ended_;
}

// Copies n bytes of a stored block: first the whole bytes waiting in the
// word (after alignToByte), then straight from the input. False when the
// input ended first.
bool BitReader::copyBytes(unsigned char* dst, std::size_t n) {
    for (; n > 0 && count_ >= 8; --n) {
        *dst++ = static_cast<unsigned char>(bits_);
        bits_ >>= 8;
        count_ -= 8;
    }
    if (n == 0) return true;
    // The word is empty; bytes copied past it must not come back in later.
    bits_ = 0;
    while (n > 0) {
        if (next_ == end_ && !fetch()) return false;
        std::size_t k = std::min(n, static_cast<std::size_t>(end_ - next_));
        std::memcpy(dst, next_, k);
        dst += k;
        next_ += k;
        n -= k;
    }
    return true;
}

// ---- Huffman decoding tables -----------------------------------------------------

// What a table slot holds. kind values up to 16 mean a length or distance:
// value is its base and kind the number of extra bits that follow.
enum Kind : std::uint8_t {
    kLiteral = 32,  // value is the literal byte, or the symbol in the code-length code
    kEnd = 33,      // end of block
    kLink = 34,     // value is where a sub-table starts, bits its index width
    kInvalid = 35,  // no symbol: a bit pattern the code leaves unused, or symbol 286/287
};

// One slot. For a symbol, bits is the length of its code (in a sub-table:
// the bits past the root bits), which the decoder then skips.
struct Entry {
    std::uint16_t value = 0;
    std::uint8_t bits = 0;
    std::uint8_t kind = kInvalid;
};

// Symbol meanings for the three codes a block may use.
Entry literalLengthMeaning(unsigned symbol) {
    if (symbol < 256) return {static_cast<std::uint16_t>(symbol), 0, kLiteral};
    if (symbol == 256) return {0, 0, kEnd};
    if (symbol <= 285) return {kLengthBase[symbol - 257], 0, kLengthExtra[symbol - 257]};
    return {0, 0, kInvalid};  // 286 and 287 have codes in fixed blocks but no meaning
}
Entry distanceMeaning(unsigned symbol) { return {kDistBase[symbol], 0, kDistExtra[symbol]}; }
Entry plainMeaning(unsigned symbol) { return {static_cast<std::uint16_t>(symbol), 0, kLiteral}; }

// A canonical Huffman code (RFC 1951 3.2.2) as lookup tables: a root table
// indexed by the next rootBits bits of input, whose slots for longer codes
// link to sub-tables indexed by the bits after those. Codes sit in the input
// from their first bit on, so a slot's index is its code's bits reversed.
class HuffmanTable {
public:
    using Meaning = Entry (*)(unsigned symbol);
    // Builds the table for the code lengths of symbols 0..n-1 (n <= 288,
    // lengths <= 15). False for lengths that make no usable prefix code.
    bool build(const std::uint8_t* lengths, unsigned n, unsigned rootBits, Meaning meaning);
    unsigned rootBits() const { return rootBits_; }
    const Entry* slots() const { return slots_.data(); }

private:
    void assign(const std::uint8_t* lengths, const std::uint16_t* sorted, unsigned n,
                std::array<unsigned, kMaxCodeLength + 1> left, Meaning meaning);
    unsigned subTableBits(const std::array<unsigned, kMaxCodeLength + 1>& left,
                          unsigned length) const;
    void fill(std::size_t start, unsigned reversed, unsigned length, unsigned width, Entry e);

    std::vector<Entry> slots_;
    unsigned rootBits_ = 0;
};

// The code's first bit is its highest; the input sends that bit first.
unsigned reverseBits(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// Checks that the lengths make a code a stream may use, sorts the symbols
// into canonical order and fills the tables from scratch.
bool HuffmanTable::build(const std::uint8_t* lengths, unsigned n, unsigned rootBits,
                         Meaning meaning) {
    std::array<unsigned, kMaxCodeLength + 1> count{};
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    // Kraft's sum: more codes than lengths allow is never decodable. A code
    // that leaves patterns unused is refused too, except for no code at all
    // (a block of literals only has no distances) and one code of one bit
    // (RFC 1951 sends a lone distance code that way); their unused patterns
    // decode as kInvalid.
    int room = 1;
    unsigned codes = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        room = room * 2 - static_cast<int>(count[len]);
        if (room < 0) return false;
        codes += count[len];
    }
    if (room != 0 && codes != 0 && !(codes == 1 && count[1] == 1)) return false;
    // Symbols by code length, then by value: the order canonical codes count up in.
    std::array<unsigned, kMaxCodeLength + 2> offset{};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) offset[len + 1] = offset[len] + count[len];
    std::array<std::uint16_t, 288> sorted{};
    for (unsigned s = 0; s < n; ++s)
        if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    rootBits_ = rootBits;
    // An unused pattern of a one-bit code is known from its first bit.
    slots_.assign(std::size_t{1} << rootBits,
                  Entry{0, static_cast<std::uint8_t>(codes != 0), kInvalid});
    assign(lengths, sorted.data(), codes, count, meaning);
    return true;
}

// Gives each of the n sorted symbols its canonical code and writes it into
// the root table or, when longer than the root bits, into the sub-table for
// its first rootBits_ bits, which is made when its first code arrives.
void HuffmanTable::assign(const std::uint8_t* lengths, const std::uint16_t* sorted, unsigned n,
                          std::array<unsigned, kMaxCodeLength + 1> left, Meaning meaning) {
    const unsigned rootMask = (1u << rootBits_) - 1;
    unsigned code = 0, codeLength = 0, linkedPrefix = ~0u;
    std::size_t subStart = 0;
    for (unsigned i = 0; i < n; ++i) {
        unsigned symbol = sorted[i], length = lengths[symbol];
        code <<= length - codeLength;  // the next code, made longer when the lengths step up
        codeLength = length;
        unsigned reversed = reverseBits(code, length);
        Entry e = meaning(symbol);
        if (length <= rootBits_) {
            e.bits = static_cast<std::uint8_t>(length);
            fill(0, reversed, length, rootBits_, e);
        } else {
            unsigned prefix = reversed & rootMask;
            if (prefix != linkedPrefix) {
                unsigned width = subTableBits(left, length);
                subStart = slots_.size();
                slots_.resize(subStart + (std::size_t{1} << width));
                slots_[prefix] = {static_cast<std::uint16_t>(subStart),
                                  static_cast<std::uint8_t>(width), kLink};
                linkedPrefix = prefix;
            }
            e.bits = static_cast<std::uint8_t>(length - rootBits_);
            fill(subStart, reversed >> rootBits_, length - rootBits_, slots_[prefix].bits, e);
        }
        --left[length];
        ++code;
    }
}

// The index width of a sub-table whose first code has this length: wide
// enough for every code that shares its first rootBits_ bits. Those are the
// codes still unassigned, in order, until they fill the sub-table's room at
// some depth; left holds how many of each length are still unassigned.
unsigned HuffmanTable::subTableBits(const std::array<unsigned, kMaxCodeLength + 1>& left,
                                    unsigned length) const {
    unsigned width = length - rootBits_;
    int room = 1 << width;
    while (rootBits_ + width < kMaxCodeLength) {
        room -= static_cast<int>(left[rootBits_ + width]);
        if (room <= 0) break;
        ++width;
        room <<= 1;
    }
    return width;
}

// Writes e into every slot of a table of the given index width whose low
// length bits are the reversed code: the bits after the code can be anything.
void HuffmanTable::fill(std::size_t start, unsigned reversed, unsigned length, unsigned width,
                        Entry e) {
    for (std::size_t i = reversed; i < (std::size_t{1} << width); i += std::size_t{1} << length)
        slots_[start + i] = e;
}

// Reads one code of table t. False when the input ended inside the code;
// unused patterns come back as kInvalid entries.
inline bool decodeSymbol(BitReader& in, const HuffmanTable& t, Entry& e) {
    const Entry* slots = t.slots();
    e = slots[in.peek(t.rootBits())];
    if (e.kind == kLink) {
        if (!in.drop(t.rootBits())) return false;
        e = slots[e.value + in.peek(e.bits)];
    }
    return in.drop(e.bits);
}

// ---- the decoder ---------------------------------------------------------------------

// Decodes block after block into a buffer that holds the last 64 KiB of
// output (what matches may copy from) followed by up to a chunk of output not
// yet handed over. Handing a chunk over moves the last 64 KiB to the front.
class Decoder {
public:
    Decoder(const Inflate64::Input& input, const Inflate64::Output& output)
        : in_(input), output_(output), buf_(kWindow + kChunk + kCopySlack) {}
    Inflate64::Result run(std::uint64_t* consumed);

private:
    Step block(bool& final);
    Step storedBlock();
    Step fixedBlock();
    Step dynamicBlock();
    Step readCodeLengths(std::uint8_t* lengths, unsigned total);
    Step symbols(const HuffmanTable& literals, const HuffmanTable& distances);
    Step match(Entry length, const HuffmanTable& distances);
    void copyMatch(std::size_t distance, std::size_t length);
    bool handOver();

    BitReader in_;
    const Inflate64::Output& output_;
    std::vector<unsigned char> buf_;
    std::size_t pos_ = 0;     // end of the output in buf_
    std::size_t handed_ = 0;  // output before this in buf_ went to output_ already
    HuffmanTable literals_, distances_, codeLengths_;
    HuffmanTable fixedLiterals_, fixedDistances_;
    bool fixedBuilt_ = false;
};

Inflate64::Result Decoder::run(std::uint64_t* consumed) {
    using Result = Inflate64::Result;
    bool final = false;
    while (!final) {
        switch (block(final)) {
            case Step::Ok: break;
            case Step::Truncated: return Result::Truncated;
            case Step::BadData: return Result::BadData;
            case Step::Stopped: return Result::Stopped;
        }
    }
    if (!handOver()) return Result::Stopped;
    if (consumed) *consumed = in_.consumed();
    return Result::Done;
}

// One block: its 3-bit header (final flag, then the type), then its body.
Step Decoder::block(bool& final) {
    in_.refill();
    unsigned header = 0;
    if (!in_.take(3, header)) return Step::Truncated;
    final = (header & 1) != 0;
    switch (header >> 1) {
        case 0: return storedBlock();
        case 1: return fixedBlock();
        case 2: return dynamicBlock();
        default: return Step::BadData;  // type 3 is reserved
    }
}

// A stored block: from the next byte boundary, its length, the length's
// ones' complement, then that many bytes as they are.
Step Decoder::storedBlock() {
    in_.alignToByte();
    in_.refill();
    unsigned length = 0, complement = 0;
    if (!in_.take(16, length) || !in_.take(16, complement)) return Step::Truncated;
    if ((length ^ 0xFFFFu) != complement) return Step::BadData;
    // Below kFlushAt pending bytes, 65535 more still fit in the chunk.
    if (pos_ - handed_ >= kFlushAt && !handOver()) return Step::Stopped;
    if (!in_.copyBytes(buf_.data() + pos_, length)) return Step::Truncated;
    pos_ += length;
    return Step::Ok;
}

// A block in the fixed code of RFC 1951 3.2.6, with all 32 distance codes
// 5 bits long. The tables are built the first time one is needed.
Step Decoder::fixedBlock() {
    if (!fixedBuilt_) {
        std::array<std::uint8_t, 288> lit{};
        std::fill(lit.begin(), lit.begin() + 144, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        std::fill(lit.begin() + 280, lit.end(), 8);
        std::array<std::uint8_t, 32> dist{};
        dist.fill(5);
        fixedLiterals_.build(lit.data(), 288, kLiteralRootBits, literalLengthMeaning);
        fixedDistances_.build(dist.data(), 32, kDistanceRootBits, distanceMeaning);
        fixedBuilt_ = true;
    }
    return symbols(fixedLiterals_, fixedDistances_);
}

// A block with its own codes: the counts of literal/length codes (257..286),
// distance codes (1..32) and code-length codes (4..19), the code-length
// code's lengths (3 bits each), then both codes' lengths in that code.
Step Decoder::dynamicBlock() {
    in_.refill();
    unsigned nLiterals = 0, nDistances = 0, nCodeLengths = 0;
    if (!in_.take(5, nLiterals) || !in_.take(5, nDistances) || !in_.take(4, nCodeLengths))
        return Step::Truncated;
    nLiterals += 257;
    nDistances += 1;
    nCodeLengths += 4;
    if (nLiterals > 286) return Step::BadData;
    std::array<std::uint8_t, 19> codeLengthLengths{};
    for (unsigned i = 0; i < nCodeLengths; ++i) {
        in_.refill();
        unsigned len = 0;
        if (!in_.take(3, len)) return Step::Truncated;
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    if (!codeLengths_.build(codeLengthLengths.data(), 19, kCodeLengthRootBits, plainMeaning))
        return Step::BadData;
    std::array<std::uint8_t, 286 + 32> lengths{};
    Step s = readCodeLengths(lengths.data(), nLiterals + nDistances);
    if (s != Step::Ok) return s;
    if (lengths[256] == 0) return Step::BadData;  // a block must be able to end
    if (!literals_.build(lengths.data(), nLiterals, kLiteralRootBits, literalLengthMeaning) ||
        !distances_.build(lengths.data() + nLiterals, nDistances, kDistanceRootBits,
                          distanceMeaning))
        return Step::BadData;
    return symbols(literals_, distances_);
}

// The lengths of both codes as one sequence: symbols 0..15 are a length,
// 16 repeats the previous length 3..6 times, 17 and 18 give 3..10 and
// 11..138 zeros. A repeat may run from one code into the other, never past
// the total.
Step Decoder::readCodeLengths(std::uint8_t* lengths, unsigned total) {
    struct Repeat {
        unsigned extraBits, base;
    };
    static constexpr std::array<Repeat, 3> kRepeats = {{{2, 3}, {3, 3}, {7, 11}}};
    unsigned i = 0;
    while (i < total) {
        in_.refill();
        Entry e;
        if (!decodeSymbol(in_, codeLengths_, e)) return Step::Truncated;
        if (e.kind == kInvalid) return Step::BadData;
        if (e.value < 16) {
            lengths[i++] = static_cast<std::uint8_t>(e.value);
            continue;
        }
        const Repeat& r = kRepeats[e.value - 16];
        unsigned extra = 0;
        if (!in_.take(r.extraBits, extra)) return Step::Truncated;
        unsigned times = r.base + extra;
        if (e.value == 16 && i == 0) return Step::BadData;  // nothing to repeat
        if (times > total - i) return Step::BadData;
        std::uint8_t value = e.value == 16 ? lengths[i - 1] : 0;
        std::fill_n(lengths + i, times, value);
        i += times;
    }
    return Step::Ok;
}

// A block's literals and matches up to its end-of-block code. This is the
// loop nearly all output comes from.
Step Decoder::symbols(const HuffmanTable& literals, const HuffmanTable& distances) {
    unsigned char* out = buf_.data();
    for (;;) {
        if (pos_ - handed_ >= kFlushAt && !handOver()) return Step::Stopped;
        in_.refill();
        Entry e;
        if (!decodeSymbol(in_, literals, e)) return Step::Truncated;
        if (e.kind == kLiteral) {
            out[pos_++] = static_cast<unsigned char>(e.value);
            continue;
        }
        if (e.kind == kEnd) return Step::Ok;
        if (e.kind == kInvalid) return Step::BadData;
        Step s = match(e, distances);
        if (s != Step::Ok) return s;
    }
}

// A match after its length code: the length's extra bits, the distance code
// and its extra bits, then the copy. The distance must stay within the
// output so far (the buffer keeps 64 KiB of it, as far as any distance goes).
Step Decoder::match(Entry length, const HuffmanTable& distances) {
    unsigned extra = 0;
    if (!in_.take(length.kind, extra)) return Step::Truncated;
    std::size_t len = length.value + extra;
    in_.refill();  // the length took up to 31 bits; the distance takes up to 29
    Entry d;
    if (!decodeSymbol(in_, distances, d)) return Step::Truncated;
    if (d.kind == kInvalid) return Step::BadData;
    if (!in_.take(d.kind, extra)) return Step::Truncated;
    std::size_t distance = d.value + extra;
    if (distance > pos_) return Step::BadData;
    copyMatch(distance, len);
    return Step::Ok;
}

// Copies length bytes from distance back. The source may overlap what is
// being written (distance < length repeats the last distance bytes), so the
// copy goes front to back in pieces that never overlap themselves.
void Decoder::copyMatch(std::size_t distance, std::size_t length) {
    unsigned char* dst = buf_.data() + pos_;
    const unsigned char* src = dst - distance;
    pos_ += length;
    if (distance >= 8) {
        // Word by word; the last word may run up to 7 bytes past the end,
        // into the slack behind the buffer's usable bytes.
        unsigned char* end = dst + length;
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        // A short pattern: what is already copied repeats it too, so each
        // piece can be twice as long as the one before.
        while (length > 0) {
            std::size_t n = std::min(length, static_cast<std::size_t>(dst - src));
            std::memcpy(dst, src, n);
            dst += n;
            length -= n;
        }
    }
}

// Hands the pending output over, then keeps only the last 64 KiB of output
// at the front of the buffer. False when output_ asks to stop.
bool Decoder::handOver() {
    if (pos_ > handed_ && !output_(buf_.data() + handed_, pos_ - handed_)) return false;
    if (pos_ > kWindow) {
        std::memmove(buf_.data(), buf_.data() + pos_ - kWindow, kWindow);
        pos_ = kWindow;
    }
    handed_ = pos_;
    return true;
}

}  // namespace

Inflate64::Result Inflate64::decode(const Input& input, const Output& output,
                                    std::uint64_t* consumed) {
    Decoder decoder(input, output);  // its buffers (some 400 KiB) are on the heap
    return decoder.run(consumed);
}

}  // namespace kestrow::archive::zip
