/*
 * Finds the patches and add-ons that come before their game in a batch and moves them to just
 * behind it. gamesWaitedFor makes that decision for both public functions: installOrder turns it
 * into a full ordering of positions, deferredPackages into a map from game path to the packages
 * held back for it.
 */
#include "convert/install_order.h"

#include <set>

#include "archive/package_peek.h"
#include "services/fs.h"

namespace kestrow::convert {

namespace {

// Every other category counts as a game, the empty one of an unreadable package included.
bool installsOntoAGame(const std::string& category) { return category == "gp" || category == "ac"; }

// For each place, the game it waits for (the first game of its TITLE_ID
// after it, when none came before it), or itself.
std::vector<std::size_t> gamesWaitedFor(const std::vector<OrderKey>& keys) {
    std::vector<std::size_t> waits(keys.size());
    std::vector<bool> gameBefore(keys.size(), false);
    std::set<std::string> seen;
    // Example: (A,gp), (A,gd), (A,ac), (B,ac) gives waits 1, 1, 2, 3. The first waits for the game
    // behind it, the third already has one before it, and the last finds no game at all.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        gameBefore[i] = seen.count(keys[i].titleId) > 0;
        if (!installsOntoAGame(keys[i].category)) seen.insert(keys[i].titleId);
    }
    std::map<std::string, std::size_t> nextGame;  // TITLE_ID -> the nearest game after
    for (std::size_t i = keys.size(); i-- > 0;) {
        waits[i] = i;
        const OrderKey& k = keys[i];
        // Packages without a TITLE_ID cannot be matched, so they keep their own place.
        if (k.titleId.empty()) continue;
        if (!installsOntoAGame(k.category)) {
            nextGame[k.titleId] = i;
        } else if (auto it = nextGame.find(k.titleId); it != nextGame.end() && !gameBefore[i]) {
            waits[i] = it->second;
        }
    }
    return waits;
}

}  // namespace

std::vector<std::size_t> installOrder(const std::vector<OrderKey>& keys) {
    const std::vector<std::size_t> waits = gamesWaitedFor(keys);
    std::map<std::size_t, std::vector<std::size_t>> after;  // game -> what follows it
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (waits[i] != i) after[waits[i]].push_back(i);
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    // A place waited for is a game, and games wait for themselves, so one level of followers
    // reaches every place exactly once. The waits above give 1, 0, 2, 3.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (waits[i] != i) continue;
        order.push_back(i);
        if (auto it = after.find(i); it != after.end())
            order.insert(order.end(), it->second.begin(), it->second.end());
    }
    return order;
}

std::map<std::string, std::vector<std::string>> deferredPackages(
    const std::vector<std::string>& packages) {
    std::map<std::string, std::vector<std::string>> deferred;
    // A lone package has nothing to wait for, which saves opening it.
    if (packages.size() < 2) return deferred;
    std::vector<OrderKey> keys;
    keys.reserve(packages.size());
    for (const auto& package : packages) {
        const archive::PackagePeek peek =
            archive::peekPackage(package, fs::kindOf(package) == "VPK");
        keys.push_back({peek.facts.titleId.value_or(peek.facts.tailTitleId),
                        peek.facts.category.value_or("")});
    }
    const std::vector<std::size_t> waits = gamesWaitedFor(keys);
    for (std::size_t i = 0; i < packages.size(); ++i)
        if (waits[i] != i) deferred[packages[waits[i]]].push_back(packages[i]);
    return deferred;
}

}  // namespace kestrow::convert
