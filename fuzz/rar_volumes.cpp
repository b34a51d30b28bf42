// A multi-volume RAR set on disk, each volume any bytes: the set as the
// batch finds it (archive::volumeSet, with the end-block walk rarContinues)
// and the header walk over its volumes (readRarHeaders), whose files, taken
// in order, give each its own CRC (RarChecksums). The input is the volumes
// one after another: a volume starts at each RAR signature after the first
// byte (four volumes at most).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/rar_headers.h"
#include "archive/volumes.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrow;
    using fuzz::fail;
    static constexpr std::string_view kSignature("Rar!\x1A\x07", 6);
    static constexpr std::size_t kMaxVolumes = 4;
    static fuzz::InputFolder folder;

    std::string_view rest = fuzz::asText(data, size);
    std::vector<std::string> volumes;
    for (std::size_t i = 0; i < kMaxVolumes; ++i) {
        const std::string name = "game.part" + std::to_string(i + 1) + ".rar";
        if (i > 0 && rest.empty()) {
            folder.remove(name);
            continue;
        }
        const std::size_t next = i + 1 < kMaxVolumes ? rest.find(kSignature, 1) : rest.npos;
        volumes.push_back(folder.put(name, rest.substr(0, next)));
        rest = next == rest.npos ? std::string_view() : rest.substr(next);
    }

    const archive::VolumeSet set = archive::volumeSet(volumes[0]);
    if (set.files != volumes) fail("the set is not the volumes there are");
    if (set.missing.empty() == archive::rarContinues(volumes.back()))
        fail("a missing volume and the last end block disagree");

    const archive::RarHeaders headers = archive::readRarHeaders(set.files);
    archive::RarChecksums sums(headers);
    for (const archive::RarFile& file : headers.files)
        if (sums.expected(file.name, file.size) != file.crc) fail("a file given another's CRC");
    return 0;
}
