#include "check/check_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/packages.h"
#include "archive/volumes.h"
#include "archive/zip_reader.h"
#include "platform/event_pump.h"
#include "platform/path_rules.h"
#include "services/fs.h"

namespace kestrow::check {

namespace {

// What the workers share: the verdicts as they come, by the packages'
// order, and how many workers are still at work.
struct Workbench {
    const std::vector<std::string>& packages;
    const std::atomic<bool>& stop;
    const RuleOptions& rules;
    unsigned threads;
    std::vector<std::optional<Verdict>> results;
    std::mutex mutex;
    std::condition_variable ended;
    std::atomic<std::size_t> next{0};
    unsigned working = 0;
    // By package: the bytes its check has decompressed so far and the bytes
    // it will (0 until its check starts).
    std::unique_ptr<std::atomic<std::uint64_t>[]> read, expected;

    Workbench(const std::vector<std::string>& p, const std::atomic<bool>& s, const RuleOptions& r,
              unsigned t)
        : packages(p),
          stop(s),
          rules(r),
          threads(t),
          results(p.size()),
          read(new std::atomic<std::uint64_t>[p.size()]),
          expected(new std::atomic<std::uint64_t>[p.size()]) {
        for (std::size_t i = 0; i < p.size(); ++i) read[i] = expected[i] = 0;
        for (const auto& package : p) {
            std::uint64_t size = 0;
            for (const auto& volume : archive::volumeSet(package).files)
                size += fs::fileSize(volume).value_or(0);
            sizes.push_back(size);
            totalBytes += size;
        }
    }

    // The package files' bytes (every volume of a set), for the speed and
    // time left; their sum.
    std::vector<std::uint64_t> sizes;
    std::uint64_t totalBytes = 0;

    // How far the run is: packages done whole or in part (a package being
    // checked adds the share of its bytes read, short of whole until its
    // verdict is in), and that share of the package files' bytes.
    struct Done {
        double packages = 0;
        std::uint64_t bytes = 0;
    };
    Done done(std::size_t from) {
        Done d;
        d.packages = static_cast<double>(from);
        for (std::size_t i = 0; i < from; ++i) d.bytes += sizes[i];
        const std::size_t started = std::min(next.load(), packages.size());
        std::lock_guard lock(mutex);
        for (std::size_t i = from; i < started; ++i) {
            double share = 0;
            if (results[i])
                share = 1;
            else if (const std::uint64_t total = expected[i]; total > 0)
                share = std::min(static_cast<double>(read[i]) / static_cast<double>(total), 0.99);
            d.packages += share;
            d.bytes += static_cast<std::uint64_t>(share * static_cast<double>(sizes[i]));
        }
        return d;
    }

    // One worker: the next package not taken, until none is left or the run
    // is stopped.
    void work() {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= packages.size() || stop) break;
            Verdict v;
            try {
                v = checkPackage(packages[i], &stop, threads, &read[i], rules, &expected[i]);
            } catch (const std::bad_alloc&) {
                v.path = packages[i];
                v.problems = {"内存不足"};
            }
            std::lock_guard lock(mutex);
            results[i] = std::move(v);
        }
        std::lock_guard lock(mutex);
        --working;
        ended.notify_all();
    }

    // True when every worker has ended, waiting up to wait for it.
    bool endedWithin(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, wait, [&] { return working == 0; });
    }

    // Two packages are checked at a time: a RAR or 7z is read by one thread,
    // and between two ZIPs the cores stay busy while one reader waits for
    // the disk. When no thread can be started the calling thread does it all.
    std::vector<std::thread> startWorkers() {
        const unsigned wanted = packages.size() > 1 ? 2 : 1;
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < wanted; ++i) {
            {
                std::lock_guard lock(mutex);
                ++working;
            }
            try {
                pool.emplace_back([this] { work(); });
            } catch (...) {
                std::lock_guard lock(mutex);
                --working;
            }
        }
        if (pool.empty()) {
            working = 1;
            work();
        }
        return pool;
    }
};

std::string clashWarning(const std::string& other, const std::string& titleId) {
    return "与" + other + " 的 TITLE_ID 相同（" + titleId + "）：在掌机上两者会安装到同一位置";
}

// TITLE_ID -> who has it already: the save root's games, then the
// packages of the run handed on so far.
class TitleIdOwners {
public:
    explicit TitleIdOwners(const std::string& saveRoot) {
        if (saveRoot.empty()) return;
        for (auto& game : install::gameFoldersIn(saveRoot)) {
            saved_[game.titleId].push_back(game);
            owners_.emplace(game.titleId,
                            Owner{"存档目录中的 " + platform::displayPath(game.folder),
                                  std::nullopt,
                                  {}});
        }
    }

    // A warning for a clash of v's TITLE_ID, the index-th verdict handed
    // on; v becomes its owner when it is the first. A package of the run
    // that owned the TITLE_ID is warned too, naming v: the index of its
    // verdict, as it now reads, is given back. A game of the save root
    // with v's TITLE_ID and the same param.sfo is v's own conversion: a
    // hint where it went, no clash.
    std::optional<std::pair<std::size_t, const Verdict*>> judge(Verdict& v, std::size_t index) {
        if (v.titleId.empty()) return std::nullopt;
        if (auto saved = saved_.find(v.titleId); saved != saved_.end() && !v.sfo.empty()) {
            for (const auto& game : saved->second) {
                if (game.sfo != v.sfo) continue;
                v.hints.push_back("已转换到 " + platform::displayPath(game.folder));
                return std::nullopt;
            }
        }
        auto [owner, first] =
            owners_.emplace(v.titleId,
                            Owner{"本次检查的 " + platform::displayPath(v.path), index, v});
        if (first) return std::nullopt;
        Owner& o = owner->second;
        v.warnings.push_back(clashWarning(o.name, v.titleId));
        if (!o.index) return std::nullopt;
        o.verdict.warnings.push_back(
            clashWarning("本次检查的 " + platform::displayPath(v.path), v.titleId));
        return std::make_pair(*o.index, &o.verdict);
    }

private:
    struct Owner {
        std::string name;
        std::optional<std::size_t> index;  // of its verdict; none for a save root's game
        Verdict verdict;
    };
    std::map<std::string, std::vector<install::GameFolder>> saved_;  // by TITLE_ID
    std::map<std::string, Owner> owners_;
};

// Hands the verdicts to the view in the order of the packages, as soon as
// each one and those before it are ready.
struct InOrder {
    Workbench& bench;
    CheckView& view;
    CheckSummary& summary;
    TitleIdOwners& owners;
    std::size_t delivered = 0;  // packages handed on
    std::size_t shown = static_cast<std::size_t>(-1);
    double fraction = 0;  // shown on the bar; it never goes back

    void hand(std::size_t i, Verdict& v) {
        if (v.stopped) {
            summary.stopped = true;
            summary.unchecked.push_back({bench.packages[i], kCheckStep, kStopped});
            return;
        }
        const std::size_t index = static_cast<std::size_t>(summary.checked);
        if (auto first = owners.judge(v, index)) {
            // The first package of the TITLE_ID hears of this one: counted
            // with the warned when that is its first warning.
            const Verdict& owner = *first->second;
            if (owner.sound() && owner.warnings.size() == 1) ++summary.withWarnings;
            view.updateVerdict(first->first, owner);
        }
        ++summary.checked;
        if (!v.sound())
            ++summary.withProblems;
        else if (!v.warnings.empty())
            ++summary.withWarnings;
        view.addVerdict(v);
    }

    // all: the workers have ended; a package without a verdict was never
    // started (the run was stopped).
    void operator()(bool all) {
        std::vector<std::pair<std::size_t, Verdict>> ready;
        {
            std::lock_guard lock(bench.mutex);
            for (; delivered < bench.packages.size(); ++delivered) {
                auto& result = bench.results[delivered];
                if (result)
                    ready.emplace_back(delivered, std::move(*result));
                else if (all)
                    summary.unchecked.push_back(
                        {bench.packages[delivered], kNotStartedStep, kNotStartedReason});
                else
                    break;
            }
        }
        for (auto& [i, v] : ready) hand(i, v);
        const std::size_t total = bench.packages.size();
        if (total == 0) return;
        if (delivered != shown && delivered < total && !bench.stop) {
            shown = delivered;
            view.setStatus(bench.packages[delivered]);
        }
        // Packages a stop cut short are not counted; the bar stays where
        // the run got to.
        if (bench.stop) {
            fraction = std::max(fraction,
                                static_cast<double>(summary.checked) / static_cast<double>(total));
            view.setProgress(std::min(fraction, 1.0));
            return;
        }
        const Workbench::Done done = bench.done(delivered);
        fraction = std::max(fraction, std::min(done.packages / static_cast<double>(total), 1.0));
        view.setProgress(fraction);
        view.setBytes(done.bytes, bench.totalBytes);
    }
};

}  // namespace

std::string summaryLine(const CheckSummary& s) {
    std::string text = std::to_string(s.checked) + " 个包检查完成，" +
                       std::to_string(s.withProblems) + " 个有问题";
    if (s.withWarnings > 0) text += "，" + std::to_string(s.withWarnings) + " 个有警告";
    return finalMessage(text, s.stopped);
}

namespace {

// A verdict's report row, without its hash.
report::Row rowOf(const Verdict& v) {
    report::Row r{v.path, v.titleId, v.title, install::categoryName(v.category), v.appVer};
    if (auto size = fs::fileSize(v.path)) r.size = std::to_string(*size);
    r.outcome = !v.problems.empty()   ? "有错误"
                : !v.warnings.empty() ? "有警告"
                : !v.hints.empty()    ? "正常（有提示）"
                                      : "正常";
    if (!v.problems.empty()) r.step = kCheckStep;
    std::vector<std::string> items;
    for (const auto& p : v.problems) items.push_back(shownFinding({Grade::Error, p}));
    for (const auto& w : v.warnings) items.push_back(shownFinding({Grade::Warning, w}));
    for (const auto& h : v.hints) items.push_back(shownFinding({Grade::Hint, h}));
    for (const auto& i : items) r.reasons += (r.reasons.empty() ? "" : kProblemSeparator) + i;
    return r;
}

}  // namespace

std::vector<report::Row> reportRows(const std::vector<Verdict>& verdicts,
                                    const std::vector<FileProblem>& unchecked) {
    std::vector<report::Row> rows;
    std::vector<std::string> paths;
    for (const auto& v : verdicts) {
        rows.push_back(rowOf(v));
        paths.push_back(v.path);
    }
    report::addHashes(rows, paths);
    for (const auto& p : unchecked) {
        report::Row r;
        r.path = p.file;
        r.outcome = "未检查";
        r.step = p.step;
        r.reasons = p.reason;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<std::string> packagesOf(const std::string& source, bool archives,
                                    std::vector<FileProblem>* passedOver) {
    return archive::batchPackages(source, archives, passedOver);
}

CheckSummary CheckRun::run(const std::vector<std::string>& packages, CheckView& view,
                           const CheckOptions& options, unsigned threads) {
    CheckSummary summary;
    if (running_) return summary;
    running_ = true;
    stop_ = false;
    view.setProgress(0);

    TitleIdOwners owners(options.saveRoot);
    Workbench bench(packages, stop_, options.rules, threads);
    std::vector<std::thread> pool = bench.startWorkers();
    InOrder deliver{bench, view, summary, owners};
    while (!bench.endedWithin(std::chrono::milliseconds(2))) {
        deliver(false);
        pump_.wait(10);
    }
    for (auto& t : pool) t.join();
    deliver(true);
    // A stop that came after the last package stopped nothing.
    if (stop_ && static_cast<std::size_t>(summary.checked) < packages.size())
        summary.stopped = true;
    view.setStatus("");
    if (!summary.stopped) view.setProgress(1.0);
    running_ = false;
    return summary;
}

}  // namespace kestrow::check
