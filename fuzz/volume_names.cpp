// The multi-volume rules over file names (archive::firstVolumeOf,
// isLaterVolume) on any path, as the batch walk applies them to every file
// name it meets. A later volume names its set's first volume beside it:
// NAME.partN.rar gives the same name with the number 1 in N's digits,
// NAME.rNN gives NAME.rar.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/volumes.h"
#include "fuzz_input.h"
#include "services/fs.h"

namespace {

bool digitsOnly(const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
}

// True when first differs from path in one run of digits only.
bool otherNumber(const std::string& path, const std::string& first) {
    if (path.size() != first.size()) return false;
    std::size_t head = 0, tail = 0;
    while (head < path.size() && path[head] == first[head]) ++head;
    while (tail < path.size() - head &&
           path[path.size() - 1 - tail] == first[first.size() - 1 - tail])
        ++tail;
    return digitsOnly(path.substr(head, path.size() - head - tail)) &&
           digitsOnly(first.substr(head, first.size() - head - tail));
}

// True when first is path with its last two characters (the digits of
// .rNN) turned into the rest of "rar" or "RAR".
bool oldStyleFirst(const std::string& path, const std::string& first) {
    const std::size_t n = path.size();
    return n == first.size() && first.compare(0, n - 2, path, 0, n - 2) == 0 &&
           (first.compare(n - 2, 2, "ar") == 0 || first.compare(n - 2, 2, "AR") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrow;
    using fuzz::fail;
    const std::string path(fuzz::asText(data, size));
    const std::string first = archive::firstVolumeOf(path);
    if (archive::isLaterVolume(path) != !first.empty()) fail("isLaterVolume and firstVolumeOf");
    if (first.empty()) return 0;
    if (first == path) fail("a later volume is its own first volume");
    if (!otherNumber(path, first) && !oldStyleFirst(path, first))
        fail("the first volume is not the later volume's name with another number");
    return 0;
}
