#pragma once
// Multi-volume RAR sets: NAME.part1.rar, NAME.part2.rar, ... (RAR 3 and later,
// RAR 5) and the older NAME.rar, NAME.r00, NAME.r01, ... A set is read as one
// archive from its first volume; later volumes are never packages of their
// own.
#include <string>
#include <vector>

namespace kestrow::archive {

struct VolumeSet {
    // The volumes in order, the given file first; just that file when it
    // starts no set.
    std::vector<std::string> files;
    // The name of the next volume when the last one found says that another
    // follows and it is not there; "" when the set is whole.
    std::string missing;
};

// The set that the file starts.
VolumeSet volumeSet(const std::string& firstVolume);

// True for NAME.partN.rar with N above 1 and for NAME.rNN: a volume that
// only its set's first volume reads.
bool isLaterVolume(const std::string& path);

// The first volume of the set a later volume belongs to (named as the set
// names it; it may be missing); "" for a file that is no later volume.
std::string firstVolumeOf(const std::string& path);

// True when the RAR file's end block says that another volume follows it.
bool rarContinues(const std::string& path);

}  // namespace kestrow::archive
