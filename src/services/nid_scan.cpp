/*
 * Searches the modules of a folder tree for the byte patterns of kNidPatterns and tells a
 * ScanReporter what it finds. The walk picks files by name, scanModuleFile feeds each one block by
 * block to findPatterns, and testAt makes the final comparison. Results travel back as a bit mask,
 * bit i standing for kNidPatterns[i], which the walk turns into hit calls. A pattern counts only
 * at an even offset from the file's start, so each step between block reading and comparing has to
 * keep offsets even.
 */
#include "services/nid_scan.h"

#include <cstring>
#include <fstream>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/event_pump.h"
#include "services/fs.h"

namespace kestrow::nid {

namespace {

// With three patterns this is binary 111, or 7. The scan compares its mask with it to stop testing
// once nothing more can be found.
constexpr unsigned kAllPatterns = (1u << kNidPatterns.size()) - 1;

// A four-byte pattern cut into two units, so that a search can look for the first alone and check
// the second only on a match.
struct Needle {
    std::uint16_t first;   // the first 16-bit unit, little-endian
    std::uint16_t second;  // the unit after it
};

// "D4 AC C5 35" becomes first 0xACD4 and second 0x35C5.
std::array<Needle, kNidPatterns.size()> makeNeedles() {
    std::array<Needle, kNidPatterns.size()> out{};
    for (std::size_t i = 0; i < kNidPatterns.size(); ++i) {
        auto b = patternBytes(kNidPatterns[i].text);
        // Guarantees that b[0] to b[3] exist: a shorter text is padded with zeros, a longer one
        // loses its bytes after the fourth.
        b.resize(4, 0);
        out[i].first = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        out[i].second = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    }
    return out;
}

// Built on the first call and shared afterwards; the language makes the initialisation of a local
// static safe between threads.
const std::array<Needle, kNidPatterns.size()>& needles() {
    static const auto n = makeNeedles();
    return n;
}

inline std::uint16_t unitAt(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Tests the pattern starting at the even offset off of data (size n).
inline unsigned testAt(const unsigned char* data, std::size_t n, std::size_t off) {
    // A first unit at the very end of the data has no second unit to compare. It gives no hit
    // here; scanModuleFile carries those two bytes into the next block.
    if (off + 4 > n) return 0;
    std::uint16_t a = unitAt(data + off), b = unitAt(data + off + 2);
    unsigned found = 0;
    const auto& nd = needles();
    for (std::size_t i = 0; i < nd.size(); ++i)
        if (a == nd[i].first && b == nd[i].second) found |= 1u << i;
    return found;
}

}  // namespace

// A character that is no hex digit counts as 0, two spaces in a row give a 0 byte, and a piece
// above FF keeps its low eight bits.
std::vector<std::uint8_t> patternBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    auto b = text.find_first_not_of(' ');
    auto e = text.find_last_not_of(' ');
    if (b == std::string_view::npos) return out;
    text = text.substr(b, e - b + 1);
    std::size_t pos = 0;
    // For "D4 AC" pos goes 0, 3, 6; the last is past the size of 5 and ends the loop.
    while (pos <= text.size()) {
        auto next = text.find(' ', pos);
        if (next == std::string_view::npos) next = text.size();
        std::string_view piece = text.substr(pos, next - pos);
        unsigned value = 0;
        for (char c : piece) {
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : 0;
            value = value * 16 + static_cast<unsigned>(d);
        }
        out.push_back(static_cast<std::uint8_t>(value));
        pos = next + 1;
    }
    return out;
}

bool isModuleName(std::string_view name) {
    std::string up = fs::upper(name);
    auto endsWith = [&](std::string_view tail) {
        // The length test must come first, or the subtraction would wrap for a name shorter than
        // the tail.
        return up.size() >= tail.size() &&
               up.compare(up.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith("EBOOT.BIN") || endsWith("SUPRX");
}

unsigned findPatterns(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    unsigned found = 0;
    std::size_t off = 0;
#if defined(__SSE2__)
    // Eight units at a time: look for the first unit of any pattern, then
    // test the candidates one by one. Game data rarely holds those units, so
    // nearly every block passes with three compares.
    const auto& nd = needles();
    const __m128i f0 = _mm_set1_epi16(static_cast<short>(nd[0].first));
    const __m128i f1 = _mm_set1_epi16(static_cast<short>(nd[1].first));
    const __m128i f2 = _mm_set1_epi16(static_cast<short>(nd[2].first));
    // The loop below compares with exactly f0, f1 and f2; a further table entry would need its own
    // compare, or its candidates would be passed over.
    static_assert(kNidPatterns.size() == 3);
    for (; off + 16 <= n; off += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + off));
        __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, f0), _mm_cmpeq_epi16(v, f1)),
                                 _mm_cmpeq_epi16(v, f2));
        // The mask has one bit per byte, so a match in unit j sets bits 2j and 2j + 1, and testing
        // bit 2j is enough. Unit 3 sets bits 6 and 7 and leads to offset off + 6.
        int mask = _mm_movemask_epi8(m);
        if (mask == 0) continue;
        for (int j = 0; j < 8; ++j)
            if (mask & (1 << (2 * j)))
                found |= testAt(data, n, off + 2 * static_cast<std::size_t>(j));
        if (found == kAllPatterns) return found;
    }
#endif
    // Takes what is left after the last full 16 bytes, or everything when built without SSE2. Both
    // loops advance by even steps, so off is still even here.
    for (; off + 4 <= n; off += 2) {
        found |= testAt(data, n, off);
        if (found == kAllPatterns) break;
    }
    return found;
}

unsigned scanModuleFile(const std::string& path, const std::function<void()>& events) {
    // Large blocks straight from the page cache; a pattern that straddles two
    // blocks starts at the last even offset of the first, so the last two
    // bytes of each block travel on to the next.
    constexpr std::size_t kBlock = std::size_t(4) << 20;
    std::ifstream in;
    // Turns off the stream's own buffer, since the reads below are already large; it has to come
    // before open to take effect reliably.
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(fs::toPath(path), std::ios::binary);
    if (!in) return 0;
    in.seekg(0, std::ios::end);
    auto length = in.tellg();
    in.seekg(0, std::ios::beg);
    if (events) events();
    if (!in || length < 0) return 0;

    std::size_t remaining = static_cast<std::size_t>(length);
    // The two extra bytes hold the carry in front of a full block. A small file gets a buffer of
    // its own size.
    std::unique_ptr<char[]> buffer(new char[std::min(remaining, kBlock) + 2]);
    std::size_t carry = 0;
    unsigned found = 0;
    bool failed = false;
    while (remaining > 0) {
        std::size_t want = std::min(remaining, kBlock);
        in.read(buffer.get() + carry, static_cast<std::streamsize>(want));
        // A read that falls short of the measured length fails the whole module, and hits from
        // earlier blocks are dropped at the return.
        if (static_cast<std::size_t>(in.gcount()) != want) {
            failed = true;
            break;
        }
        remaining -= want;
        std::size_t have = carry + want;
        // Reading goes on after all patterns are found, so a later read error still makes the
        // result 0.
        if (found != kAllPatterns) found |= findPatterns(std::string_view(buffer.get(), have));
        // Block sizes are even, so the last two bytes start at an even offset.
        if (have >= 2) {
            std::memmove(buffer.get(), buffer.get() + have - 2, 2);
            carry = 2;
        }
    }
    in.close();
    if (events) events();
    return failed ? 0 : found;
}

namespace {

// The counter goes down by value and comes back as the result, so a stopped walk still returns the
// number of modules tested so far. visited is one set for the whole recursion.
int walk(const std::string& folder, int counter, ScanReporter& reporter,
         fs::VisitedFolders& visited) {
    for (const auto& file : fs::listFiles(folder)) {
        if (reporter.stopRequested()) return counter;
        reporter.processEvents();
        if (isModuleName(fs::fileName(file))) {
            reporter.beforeRead(file);
            unsigned hits = scanModuleFile(file, [&] { reporter.processEvents(); });
            for (std::size_t i = 0; i < kNidPatterns.size(); ++i)
                if (hits & (1u << i)) reporter.hit(file, kNidPatterns[i].label);
            // A module that could not be read is counted too, since scanModuleFile gives 0 hits
            // for it just as for one without patterns.
            ++counter;
            reporter.moduleDone(file, hits != 0);
        }
        reporter.afterFile(file);
    }
    for (const auto& sub : fs::listFolders(folder, &visited)) {
        if (reporter.stopRequested()) return counter;
        counter = walk(sub, counter, reporter, visited);
    }
    return counter;
}

}  // namespace

int fils1236(const std::string& folder, int startCount, ScanReporter& reporter) {
    // Links to folders are followed; each real folder is scanned once.
    fs::VisitedFolders visited;
    // The start folder is entered before the walk, so that a link below it leading back here is
    // not scanned again.
    visited.first(folder);
    return walk(folder, startCount, reporter, visited);
}

// Keeps a reference to the report and plain pointers to the others, so all of them must outlive
// the reporter.
ConversionScanReporter::ConversionScanReporter(std::string& report, platform::EventPump* events,
                                               const std::atomic<bool>* stop)
    : report_(report), events_(events), stop_(stop) {}

void ConversionScanReporter::processEvents() {
    if (events_) events_->processEvents();
}

// A later label goes to the end of the report, not into its module's block. This relies on the
// hits of one module arriving together, as walk delivers them.
void ConversionScanReporter::hit(const std::string& modulePath, const std::string& label) {
    const std::string head = "【" + modulePath + "】包含以下敏感词";
    if (report_.find(head) != std::string::npos)
        report_ += "、" + label;
    else
        report_ += "\r\n" + head + "\r\n、" + label;
}

bool ConversionScanReporter::stopRequested() { return stop_ && *stop_; }

}  // namespace kestrow::nid
