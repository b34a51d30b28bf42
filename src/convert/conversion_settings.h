#pragma once
// The conversion window's saved settings: what it shows when it loads.
#include <string>
#include <vector>

namespace kestrow::convert {

struct ConversionSettings {
    std::string saveRoot;              // Text1, from "msys2=" when it still exists
    std::string sourceFolder;          // Text3, from "sdk=" when it still exists
    std::vector<std::string> patches;  // Combo1: "不使用补丁", then the patch archives
};

// The patch list: "不使用补丁", then every entry of the patch folder whose name
// contains ".zip" (case counts), in listed order.
std::vector<std::string> patchList(const std::string& programFolder);

ConversionSettings loadConversionSettings(const std::string& programFolder);

}  // namespace kestrow::convert
