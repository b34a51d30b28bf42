// Deflate64 decoding: what 7-Zip writes, hand-built blocks of each kind with
// the codes deflate lacks, and damaged, cut or refused input.
#include "archive/inflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive/zip_format.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"

namespace kestrow::archive::zip {
// Results by name in failure messages.
static void PrintTo(Inflate64::Result r, std::ostream* os) {
    static const char* const kNames[] = {"Done", "Truncated", "BadData", "Stopped"};
    *os << kNames[static_cast<int>(r)];
}
}  // namespace kestrow::archive::zip

namespace kestrow {
namespace {

using archive::zip::Inflate64;
using Result = Inflate64::Result;
using test::sameBytes;

constexpr std::size_t kMaxChunk = 256 * 1024;
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

std::string pieceName(std::size_t piece) {
    return piece == kWhole ? "input whole" : "input in pieces of " + std::to_string(piece);
}

// ---- decoding a stream held in memory ---------------------------------------------

struct Decoded {
    Result result = Result::Stopped;
    std::string out;
    std::optional<std::uint64_t> consumed;  // set when Done
    std::size_t outputCalls = 0;
    std::size_t largestChunk = 0;
};

// Decodes stream, reading at most piece bytes at a time; output answers
// false on its stopAt-th call.
Decoded decode(const std::string& stream, std::size_t piece = kWhole, std::size_t stopAt = kWhole) {
    Decoded d;
    std::size_t at = 0;
    auto input = [&](unsigned char* buf, std::size_t cap) {
        std::size_t n = std::min({cap, piece, stream.size() - at});
        std::memcpy(buf, stream.data() + at, n);
        at += n;
        return n;
    };
    auto output = [&](const unsigned char* data, std::size_t size) {
        ++d.outputCalls;
        d.largestChunk = std::max(d.largestChunk, size);
        d.out.append(reinterpret_cast<const char*>(data), size);
        return d.outputCalls != stopAt;
    };
    std::uint64_t consumed = 0;
    d.result = Inflate64::decode(input, output, &consumed);
    if (d.result == Result::Done) d.consumed = consumed;
    return d;
}

std::uint32_t crcOf(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                            reinterpret_cast<const Bytef*>(s.data()),
                                            static_cast<uInt>(s.size())));
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// What a decoder handed over before it gave up must be where the stream starts.
::testing::AssertionResult startsLike(const std::string& out, const std::string& expected) {
    if (out.size() > expected.size())
        return ::testing::AssertionFailure()
               << out.size() << " bytes, more than all " << expected.size();
    return sameBytes(out, expected.substr(0, out.size()));
}

// ---- writing streams by hand ---------------------------------------------------------

// Packs bits the way deflate does: values from their low bit up, Huffman
// codes from their first (highest) bit down.
class BitWriter {
public:
    void bits(std::uint64_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit(static_cast<unsigned>(value >> i) & 1);
    }
    void code(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) bit((code >> i) & 1);
    }
    void alignToByte() {
        while (used_ != 0) bit(0);
    }
    std::string bytes() const { return used_ ? out_ + static_cast<char>(cur_) : out_; }

private:
    void bit(unsigned b) {
        cur_ |= b << used_;
        if (++used_ < 8) return;
        out_ += static_cast<char>(cur_);
        cur_ = used_ = 0;
    }
    std::string out_;
    unsigned cur_ = 0, used_ = 0;
};

// Canonical Huffman codes for these lengths, by the steps of RFC 1951 3.2.2.
std::vector<std::uint32_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
    std::array<std::uint32_t, 16> count{}, next{};
    for (auto len : lengths)
        if (len) ++count[len];
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// A length or distance as its code and extra bits.
struct Coded {
    unsigned symbol, extra, extraBits;
};

// Lengths up to 258 as in deflate (code 284 reaching 258); longer ones
// only fit Deflate64's code 285: 3 plus 16 extra bits.
Coded lengthCode(unsigned length) {
    if (length > 258) return {285, length - 3, 16};
    unsigned base = 3, i = 0;
    for (;; ++i) {
        unsigned extraBits = i < 8 ? 0 : i / 4 - 1;
        if (length < base + (1u << extraBits)) return {257 + i, length - base, extraBits};
        base += 1u << extraBits;
    }
}

// Distance codes 0..31, two to each number of extra bits from 1 up; codes
// 30 and 31 reach from 32769 to 65536.
Coded distanceCode(unsigned distance) {
    unsigned base = 1, c = 0;
    for (;; ++c) {
        unsigned extraBits = c < 4 ? 0 : c / 2 - 1;
        if (distance < base + (1u << extraBits)) return {c, distance - base, extraBits};
        base += 1u << extraBits;
    }
}

using CodeLengthSeq = std::vector<std::pair<unsigned, unsigned>>;  // (symbol, extra value)

// Code lengths as the code-length code sends them, using 16, 17 and 18 for runs.
CodeLengthSeq runLengths(const std::vector<std::uint8_t>& lengths) {
    CodeLengthSeq seq;
    for (std::size_t i = 0; i < lengths.size();) {
        unsigned v = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == v) ++run;
        unsigned n = 1;
        if (v == 0 && run >= 11) {
            n = static_cast<unsigned>(std::min<std::size_t>(run, 138));
            seq.push_back({18, n - 11});
        } else if (v == 0 && run >= 3) {
            n = static_cast<unsigned>(std::min<std::size_t>(run, 10));
            seq.push_back({17, n - 3});
        } else if (v != 0 && run >= 4) {
            n = 1 + static_cast<unsigned>(std::min<std::size_t>(run - 1, 6));
            seq.push_back({v, 0});
            seq.push_back({16, n - 4});
        } else {
            seq.push_back({v, 0});
        }
        i += n;
    }
    return seq;
}

// A complete code-length code: 13 symbols of 4 bits, 6 of 5 bits.
const std::vector<std::uint8_t> kCodeLengthLengths = {4, 5, 5, 5, 4, 4, 4, 4, 4, 4,
                                                      4, 4, 4, 5, 5, 5, 4, 4, 4};

// A complete literal/length code: literals 9 bits, end of block and code
// 257 5 bits, the other length codes (285 among them) 6 bits.
std::vector<std::uint8_t> literalLengths() {
    std::vector<std::uint8_t> l(286, 6);
    std::fill(l.begin(), l.begin() + 256, 9);
    l[256] = l[257] = 5;
    return l;
}

// A complete distance code: 31 one bit, 30 two bits, 0..7 five bits.
std::vector<std::uint8_t> distanceLengths() {
    std::vector<std::uint8_t> d(32, 0);
    std::fill(d.begin(), d.begin() + 8, 5);
    d[30] = 2;
    d[31] = 1;
    return d;
}

// Codes longer than a decoder's first lookup, in several sub-tables:
// literals "etaoinsh" 1 to 8 bits, end of block 11, length codes 257 and
// 285 12 bits, symbols 0..95 15 bits.
std::vector<std::uint8_t> skewedLiteralLengths() {
    std::vector<std::uint8_t> l(286, 0);
    std::fill(l.begin(), l.begin() + 96, 15);
    const std::string common = "etaoinsh";
    for (std::size_t i = 0; i < common.size(); ++i)
        l[static_cast<unsigned char>(common[i])] = static_cast<std::uint8_t>(i + 1);
    l[256] = 11;
    l[257] = l[285] = 12;
    return l;
}

// Distance code 31 1 bit, 30 2 bits, 0..11 3 to 14 bits, 12 and 13 15 bits.
std::vector<std::uint8_t> skewedDistanceLengths() {
    std::vector<std::uint8_t> d(32, 0);
    d[31] = 1;
    d[30] = 2;
    for (unsigned c = 0; c <= 11; ++c) d[c] = static_cast<std::uint8_t>(c + 3);
    d[12] = d[13] = 15;
    return d;
}

// Writes a stream block by block and, beside it, the output it stands for,
// made the plain way: byte by byte.
class StreamBuilder {
public:
    void stored(const std::string& data, bool final, bool rightComplement = true) {
        header(final, 0);
        w_.alignToByte();
        auto len = static_cast<std::uint32_t>(data.size());
        w_.bits(len, 16);
        w_.bits(rightComplement ? ~len & 0xFFFF : len, 16);
        for (unsigned char c : data) w_.bits(c, 8);
        expected_ += data;
    }
    // A block in the fixed code: RFC 1951 3.2.6, all 32 distance codes 5 bits.
    void fixed(bool final) {
        header(final, 1);
        std::vector<std::uint8_t> lit(288, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        use(lit, std::vector<std::uint8_t>(32, 5));
    }
    void dynamic(bool final, const std::vector<std::uint8_t>& lit,
                 const std::vector<std::uint8_t>& dist) {
        std::vector<std::uint8_t> all = lit;
        all.insert(all.end(), dist.begin(), dist.end());
        dynamicHeader(final, static_cast<unsigned>(lit.size()), static_cast<unsigned>(dist.size()),
                      kCodeLengthLengths, runLengths(all));
        use(lit, dist);
    }
    // A dynamic block's header as given, right or wrong: the code counts, the
    // 19 lengths of the code-length code, then the code lengths in that code.
    void dynamicHeader(bool final, unsigned nLit, unsigned nDist,
                       const std::vector<std::uint8_t>& clLengths, const CodeLengthSeq& seq) {
        static constexpr std::array<unsigned, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
        header(final, 2);
        w_.bits(nLit - 257, 5);
        w_.bits(nDist - 1, 5);
        w_.bits(19 - 4, 4);
        for (unsigned s : kOrder) w_.bits(clLengths[s], 3);
        auto codes = canonicalCodes(clLengths);
        for (auto [symbol, extra] : seq) {
            w_.code(codes[symbol], clLengths[symbol]);
            if (symbol >= 16) w_.bits(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
        }
    }
    void literals(const std::string& s) {
        for (unsigned char c : s) litSymbol(c);
        expected_ += s;
    }
    void match(unsigned length, unsigned distance) {
        Coded l = lengthCode(length), d = distanceCode(distance);
        litSymbol(l.symbol);
        w_.bits(l.extra, l.extraBits);
        distSymbol(d.symbol);
        w_.bits(d.extra, d.extraBits);
        if (distance > expected_.size()) return;  // a bad stream; nothing to expect
        for (unsigned i = 0; i < length; ++i) expected_ += expected_[expected_.size() - distance];
    }
    void end() { litSymbol(256); }
    void litSymbol(unsigned s) { w_.code(litCodes_[s], lit_[s]); }
    void distSymbol(unsigned s) { w_.code(distCodes_[s], dist_[s]); }
    BitWriter& raw() { return w_; }
    std::string stream() const { return w_.bytes(); }
    const std::string& expected() const { return expected_; }

private:
    void header(bool final, unsigned type) {
        w_.bits(final ? 1 : 0, 1);
        w_.bits(type, 2);
    }
    void use(const std::vector<std::uint8_t>& lit, const std::vector<std::uint8_t>& dist) {
        lit_ = lit;
        dist_ = dist;
        litCodes_ = canonicalCodes(lit);
        distCodes_ = canonicalCodes(dist);
    }

    BitWriter w_;
    std::string expected_;
    std::vector<std::uint8_t> lit_, dist_;
    std::vector<std::uint32_t> litCodes_, distCodes_;
};

// Over 1.3 MB of output, mostly matches of 65538 bytes from 65536 back,
// which must still reach the right bytes after each hand-over.
void longestMatches(StreamBuilder& b) {
    b.stored(randomBytes(65535, 2), false);
    b.fixed(true);
    b.literals("!");  // 65536 bytes behind the first match
    for (unsigned k = 0; k < 10; ++k) {
        b.match(65538, 65536);
        b.literals(std::string(1, static_cast<char>('a' + k)));
        b.match(65538, 65535 - 7 * k);
    }
    b.end();
}

struct BuiltCase {
    const char* name;
    std::function<void(StreamBuilder&)> build;
};

// Streams that decode, each with the Deflate64 codes it relies on.
const std::vector<BuiltCase>& goodStreams() {
    static const std::vector<BuiltCase> cases = {
        {"an empty stored block alone", [](StreamBuilder& b) { b.stored("", true); }},
        {"stored blocks, one of them empty",
         [](StreamBuilder& b) {
             b.stored("", false);
             b.stored("kept as it is", true);
         }},
        {"fixed block: length 1000 by code 285, distance 40000 by code 30, 258 by code 284",
         [](StreamBuilder& b) {
             b.stored(randomBytes(40000, 1), false);
             b.fixed(true);
             b.literals("abc");
             b.match(9, 2);
             b.match(1000, 40000);
             b.match(258, 3);
             b.match(3, 1);
             b.end();
         }},
        {"stored blocks of 65535 bytes over several hand-overs",
         [](StreamBuilder& b) {
             for (unsigned k = 0; k < 6; ++k) b.stored(randomBytes(65535, 20 + k), k == 5);
         }},
        {"one literal in a fixed block",
         [](StreamBuilder& b) {
             b.fixed(true);
             b.literals("x");
             b.end();
         }},
        {"longest matches from the farthest distance, over several hand-overs", longestMatches},
        {"dynamic block with repeat codes, codes 285, 31 and 30",
         [](StreamBuilder& b) {
             b.stored(randomBytes(50000, 3), false);
             b.dynamic(true, literalLengths(), distanceLengths());
             b.literals("dynamic");
             b.match(3000, 50000);
             b.match(40, 33000);
             b.match(5, 4);
             b.match(17, 7);
             b.end();
         }},
        {"dynamic block with codes of up to 15 bits",
         [](StreamBuilder& b) {
             b.stored(randomBytes(200, 5), false);
             b.dynamic(true, skewedLiteralLengths(), skewedDistanceLengths());
             b.literals(std::string("etaoinsh_A0") + '\x01');
             b.match(300, 70);  // distance codes 12 and 13: 15 bits
             b.match(3, 100);
             b.match(3, 13);
             b.match(3, 1);
             b.end();
         }},
        {"dynamic block of literals with no distance code",
         [](StreamBuilder& b) {
             b.dynamic(true, literalLengths(), {0});
             b.literals("only literals here");
             b.end();
         }},
        {"dynamic block with a lone one-bit distance code",
         [](StreamBuilder& b) {
             b.dynamic(true, literalLengths(), {0, 0, 0, 1});
             b.literals("abcd");
             b.match(4, 4);
             b.match(12, 4);
             b.end();
         }},
    };
    return cases;
}

// ---- what 7-Zip writes ---------------------------------------------------------------

// Data with matches only a 64 KiB window finds: a 40 KiB block repeated
// (distance code 30, lengths far past 258), a 56 KiB one (code 31), then
// text and random bytes.
std::string realData() {
    std::string d;
    const std::string a = randomBytes(40 * 1024, 11), b = randomBytes(56 * 1024, 12);
    while (d.size() < 200 * 1024) d += a;
    while (d.size() < 400 * 1024) d += b;
    for (int i = 0; d.size() < 500 * 1024; ++i)
        d += "line " + std::to_string(i) + " of a text the literal codes are made for\n";
    return d + randomBytes(50 * 1024, 13);
}

struct RealStream {
    std::string skip;  // why there is none
    std::string data, stream;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// realData() packed by "7zz a -tzip -mm=Deflate64 -mx9": the one entry's
// compressed data, found through its local header, with the header's size
// and CRC-32. Made once for all the tests.
RealStream makeRealStream() {
    namespace zip = archive::zip;
    RealStream r;
    if (!test::has7zz()) return {"7zz is not installed", {}, {}, 0, 0};
    test::TempDir dir;
    r.data = realData();
    dir.write("data.bin", r.data);
    if (!test::runSevenZip(
            {"a", "-tzip", "-mm=Deflate64", "-mx9", dir / "out.zip", dir / "data.bin"}))
        return {"7zz could not write the ZIP", {}, {}, 0, 0};
    const std::string zipFile = test::readFile(dir / "out.zip");
    const auto* p = zip::bytes(zipFile);
    if (zipFile.size() < 30 || zip::get32(p) != zip::kLocalSig || zip::get16(p + 8) != 9 ||
        (zip::get16(p + 6) & zip::kFlagDescriptor))
        return {"7zz wrote no Deflate64 entry with sizes in its local header", {}, {}, 0, 0};
    r.crc = zip::get32(p + 14);
    r.size = zip::get32(p + 22);
    std::size_t start = 30 + std::size_t{zip::get16(p + 26)} + zip::get16(p + 28);
    r.stream = zipFile.substr(std::min(start, zipFile.size()), zip::get32(p + 18));
    return r;
}

const RealStream& realStream() {
    static const RealStream r = makeRealStream();
    return r;
}

// A stream to damage: the 7-Zip one where there is one, and always a hand-built one.
struct Sample {
    std::string name, stream, expected;
};
std::vector<Sample> samples() {
    std::vector<Sample> s;
    for (const auto& c : goodStreams()) {
        StreamBuilder b;
        c.build(b);
        s.push_back({c.name, b.stream(), b.expected()});
    }
    if (realStream().skip.empty()) s.push_back({"7zz", realStream().stream, realStream().data});
    return s;
}

// ---- the tests -------------------------------------------------------------------------

TEST(Inflate64, DecodesWhatSevenZipWrites) {
    const RealStream& r = realStream();
    if (!r.skip.empty()) GTEST_SKIP() << r.skip;
    ASSERT_EQ(r.size, r.data.size());
    // With a 32 KiB window the repeats would not shrink at all.
    EXPECT_LT(r.stream.size(), 250u * 1024) << "7zz used no distances beyond 32 KiB";
    for (std::size_t piece : {kWhole, std::size_t{4093}, std::size_t{1}}) {
        SCOPED_TRACE(pieceName(piece));
        Decoded d = decode(r.stream, piece);
        ASSERT_EQ(d.result, Result::Done);
        EXPECT_EQ(d.consumed, r.stream.size());
        EXPECT_EQ(d.out.size(), r.size);
        EXPECT_EQ(crcOf(d.out), r.crc);
        EXPECT_LE(d.largestChunk, kMaxChunk);
    }
}

// Each block kind and the codes deflate lacks, byte for byte; the stream is
// followed by a byte that is not its own, which consumed must leave out.
TEST(Inflate64, DecodesHandBuiltStreams) {
    for (const auto& c : goodStreams()) {
        StreamBuilder b;
        c.build(b);
        const std::string stream = b.stream();
        for (std::size_t piece : {kWhole, std::size_t{3}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + pieceName(piece));
            Decoded d = decode(stream + "\xA5", piece);
            ASSERT_EQ(d.result, Result::Done);
            EXPECT_TRUE(sameBytes(d.out, b.expected()));
            EXPECT_EQ(d.consumed, stream.size());
            EXPECT_LE(d.largestChunk, kMaxChunk);
        }
    }
}

TEST(Inflate64, RefusesInvalidStreams) {
    const std::vector<BuiltCase> cases = {
        {"reserved block type 3",
         [](StreamBuilder& b) {
             b.raw().bits(0b111, 3);
             b.raw().bits(0, 32);
         }},
        {"stored length without its complement",
         [](StreamBuilder& b) { b.stored("abc", true, false); }},
        {"distance before the start of the output",
         [](StreamBuilder& b) {
             b.fixed(true);
             b.literals("abc");
             b.match(3, 4);
             b.end();
         }},
        {"distance code 31 after 40000 bytes",
         [](StreamBuilder& b) {
             b.stored(randomBytes(40000, 4), false);
             b.fixed(true);
             b.match(10, 50000);
             b.end();
         }},
        {"literal/length symbol 286",
         [](StreamBuilder& b) {
             b.fixed(true);
             b.literals("abc");
             b.litSymbol(286);
             b.end();
         }},
        {"literal/length symbol 287",
         [](StreamBuilder& b) {
             b.fixed(true);
             b.literals("abc");
             b.litSymbol(287);
             b.end();
         }},
        {"287 literal/length codes",
         [](StreamBuilder& b) {
             auto lit = literalLengths();
             lit.push_back(0);
             b.dynamic(true, lit, {1});
         }},
        {"over-subscribed literal/length code",
         [](StreamBuilder& b) {
             auto lit = literalLengths();
             lit[0] = 8;
             b.dynamic(true, lit, distanceLengths());
         }},
        {"incomplete literal/length code",
         [](StreamBuilder& b) {
             auto lit = literalLengths();
             lit[0] = 10;
             b.dynamic(true, lit, distanceLengths());
         }},
        {"no end-of-block code",
         [](StreamBuilder& b) {
             std::vector<std::uint8_t> lit(257, 8);
             lit[256] = 0;
             b.dynamic(true, lit, distanceLengths());
         }},
        {"over-subscribed code-length code",
         [](StreamBuilder& b) {
             b.dynamicHeader(true, 257, 1, std::vector<std::uint8_t>(19, 4), {{8, 0}});
         }},
        {"repeat of the previous length with none before it",
         [](StreamBuilder& b) {
             // Taken as three zeros, it would start a valid header: symbols
             // 3..254 8 bits, 255 and 256 7 bits, one distance code.
             std::vector<std::uint8_t> rest(255, 8);
             rest[252] = rest[253] = 7;
             rest[254] = 1;
             CodeLengthSeq seq = runLengths(rest);
             seq.insert(seq.begin(), {16, 0});
             b.dynamicHeader(true, 257, 1, kCodeLengthLengths, seq);
         }},
        {"code lengths running past their count",
         [](StreamBuilder& b) {
             // A valid literal/length code, then three zeros where one
             // distance length is left; cut to one, the header would be valid.
             std::vector<std::uint8_t> lit(257, 8);
             std::fill(lit.begin() + 252, lit.begin() + 255, 0);
             lit[255] = lit[256] = 7;
             CodeLengthSeq seq = runLengths(lit);
             seq.push_back({17, 0});
             b.dynamicHeader(true, 257, 1, kCodeLengthLengths, seq);
         }},
        {"match in a block with no distance code",
         [](StreamBuilder& b) {
             b.dynamic(true, literalLengths(), {0});
             b.literals("abc");
             b.match(3, 1);
             b.end();
         }},
        {"the unused pattern of a lone one-bit distance code",
         [](StreamBuilder& b) {
             b.dynamic(true, literalLengths(), {0, 0, 0, 1});
             b.literals("abcd");
             b.litSymbol(lengthCode(4).symbol);
             b.raw().bits(1, 1);
             b.end();
         }},
    };
    for (const auto& c : cases) {
        StreamBuilder b;
        c.build(b);
        b.raw().bits(0, 64);  // room after the fault, so that it is not read as a cut
        for (std::size_t piece : {kWhole, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + pieceName(piece));
            EXPECT_EQ(decode(b.stream(), piece).result, Result::BadData);
        }
    }
}

// A stream cut anywhere, stored data or codes, is Truncated, and what came
// out before is where the whole output starts.
TEST(Inflate64, CutStreamsAreTruncated) {
    for (const auto& s : samples()) {
        const std::size_t n = s.stream.size();
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, n / 4, n / 2,
                                n - n / 4, n - 2, n - 1}) {
            if (cut >= n) continue;
            SCOPED_TRACE(s.name + ", cut to " + std::to_string(cut) + " of " + std::to_string(n));
            Decoded d = decode(s.stream.substr(0, cut));
            EXPECT_EQ(d.result, Result::Truncated);
            EXPECT_TRUE(startsLike(d.out, s.expected));
        }
    }
}

// Single flipped bits across each stream: the decoder ends with a result
// (the sanitizer build sees that it stays in bounds), and the same one
// whether the input comes whole or a byte at a time, so no refill depends on
// where the input's reads happen to end.
TEST(Inflate64, FlippedBitsEndTheSameWayInAnyPieces) {
    for (const auto& s : samples()) {
        const std::size_t n = s.stream.size();
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t at = i * n / 64, bit = (i * 3) % 8;
            std::string damaged = s.stream;
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
            SCOPED_TRACE(s.name + ", bit " + std::to_string(bit) + " of byte " +
                         std::to_string(at));
            Decoded whole = decode(damaged), bytes = decode(damaged, 1);
            EXPECT_NE(whole.result, Result::Stopped);
            EXPECT_EQ(bytes.result, whole.result);
            EXPECT_TRUE(sameBytes(bytes.out, whole.out));
            EXPECT_LE(whole.largestChunk, kMaxChunk);
        }
    }
}

// Output answering false ends the decoding at once, on the last hand-over too.
TEST(Inflate64, OutputCanStopTheDecoding) {
    StreamBuilder b;
    longestMatches(b);
    const std::size_t calls = decode(b.stream()).outputCalls;
    ASSERT_GE(calls, 4u);
    for (std::size_t stopAt : {std::size_t{1}, std::size_t{3}, calls}) {
        SCOPED_TRACE("stop at call " + std::to_string(stopAt));
        Decoded d = decode(b.stream(), kWhole, stopAt);
        EXPECT_EQ(d.result, Result::Stopped);
        EXPECT_EQ(d.outputCalls, stopAt);
        EXPECT_TRUE(startsLike(d.out, b.expected()));
    }
}

}  // namespace
}  // namespace kestrow
