#pragma once
// The order a batch takes its packages in: the walk's, but a patch (CATEGORY
// gp) or add-on content (ac) that the walk meets before any game of its
// TITLE_ID comes right after the next such game, so the records, the reports and the
// handheld's list show each game before what installs onto it.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kestrow::convert {

struct OrderKey {
    std::string titleId;   // "" when not known
    std::string category;  // the param.sfo's CATEGORY code ("gd", "gp", "ac", ...)
};

// The places of the keys in install order.
std::vector<std::size_t> installOrder(const std::vector<OrderKey>& keys);

// For the packages of a batch in walk order: each package the walk meets
// too early, by the game package it follows.
std::map<std::string, std::vector<std::string>> deferredPackages(
    const std::vector<std::string>& packages);

}  // namespace kestrow::convert
