// The param.sfo tail walk (sfo::readSfoTailBytes, and ReadSfoTail on the same
// bytes as a file) on any bytes, with what the classification and the title
// records do with its values: the hex text's category marker and the values
// decoded for display.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "classify/classify.h"
#include "fuzz_input.h"
#include "services/igb.h"
#include "services/sfo.h"

namespace {

using kestrow::fuzz::fail;

// A value is a run of non-zero bytes in hex: even length, no 00 byte.
bool nonZeroRun(const std::string& hex) {
    if (hex.empty() || hex.size() % 2) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        if (hex.compare(i, 2, "00") == 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrow;
    const std::string_view bytes = fuzz::asText(data, size);
    static fuzz::InputFolder folder;
    const std::string file = folder.put("param.sfo", bytes);

    for (int wanted : {2, 3}) {
        const sfo::SfoTail tail = sfo::readSfoTailBytes(bytes, wanted);
        if (tail.hexText != sfo::toHex(bytes)) fail("hexText is not the bytes in hex");
        if (tail.ok) {
            if (!nonZeroRun(tail.last) || !nonZeroRun(tail.second))
                fail("a value is no run of non-zero bytes");
            if (wanted == 3 && !nonZeroRun(tail.third))
                fail("the third value is no run of non-zero bytes");
            if (tail.lastFirstByte != tail.last.substr(0, 2))
                fail("lastFirstByte is not the first byte of last");
            // Hex text always decodes (the title records and folder names).
            if (!text::iGB(tail.second) || !text::iGB(tail.third)) fail("a value is not hex text");
        }
        if (classify::prefixHex(tail.hexText).size() > 4) fail("prefix longer than 4 digits");

        // The file reader reads the same bytes, up to its limit.
        if (size > sfo::kMaxSfoBytes) continue;
        const sfo::SfoTail fromFile = sfo::ReadSfoTail(file, wanted);
        if (fromFile.ok != tail.ok || fromFile.hexText != tail.hexText ||
            fromFile.last != tail.last || fromFile.second != tail.second ||
            fromFile.third != tail.third)
            fail("ReadSfoTail differs from readSfoTailBytes");
    }
    return 0;
}
