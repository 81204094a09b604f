/*
 * Takes stock of the process by listing /proc/self/fd and /proc/self/task, either as bare counts
 * or as snapshots that can be compared. A snapshot keeps raw link targets and thread names;
 * grouping happens only when two are compared, where both sides are tallied per kind and each
 * differing tally becomes a line of text. Thread listings first go through WarmUp, so a helper
 * thread started late is not taken for a leak. The two waiting functions poll every millisecond
 * until the state matches or the bound passes.
 */
#include "tests/support/ProcessResources.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace serialtest {

namespace {

std::size_t EntryCount(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// A sanitizer runtime starts a helper thread along with the program's first threads; have it
// running before anything is counted.
void WarmUp() {
    // A static local is initialised once, even with concurrent callers, so later calls start no
    // threads.
    [[maybe_unused]] static const bool warmedUp = [] {
        for (int i = 0; i < 2; ++i)
            std::thread([] {}).join();
        return true;
    }();
}

// What a descriptor is, without what tells one of its kind from another: "pipe:[4711]" is a
// pipe, "/dev/pts/7" a pseudo-terminal, "anon_inode:[eventfd]" an event descriptor.
std::string KindOf(const std::string& target) {
    // In "pipe:[4711]" the mark is at 4, digits start at 6 and the first non-digit is the final
    // bracket at 10, so "pipe" is returned. "anon_inode:[eventfd]" has a letter at once and stays
    // whole.
    const auto open = target.find(":[");
    if (open != std::string::npos && target.back() == ']' &&
        target.find_first_not_of("0123456789", open + 2) == target.size() - 1)
        return target.substr(0, open);
    if (target.rfind("/dev/pts/", 0) == 0)
        return "/dev/pts/*";
    return target;
}

std::map<std::string, int> Kinds(const std::vector<std::pair<int, std::string>>& entries,
                                 bool byKind) {
    std::map<std::string, int> kinds;
    for (const auto& [id, what] : entries)
        ++kinds[byKind ? KindOf(what) : what];
    return kinds;
}

void DescribeChanges(const char* what, const std::vector<std::pair<int, std::string>>& before,
                     const std::vector<std::pair<int, std::string>>& now, bool byKind,
                     std::string& out) {
    const auto was = Kinds(before, byKind), is = Kinds(now, byKind);
    // A kind found on one side only keeps 0 for the other, so new and vanished kinds are both
    // reported.
    std::map<std::string, std::pair<int, int>> both;
    for (const auto& [kind, count] : was)
        both[kind].first = count;
    for (const auto& [kind, count] : is)
        both[kind].second = count;
    for (const auto& [kind, counts] : both) {
        if (counts.first == counts.second)
            continue;
        out += std::string(what) + " \"" + kind + "\": " + std::to_string(counts.first) +
               " before, " + std::to_string(counts.second) + " now";
        std::string held;
        // Lists current holders only, such as "5=pipe:[4711]" by kind or a bare id for threads; a
        // kind that has vanished gets no brackets.
        for (const auto& [id, entry] : now)
            if ((byKind ? KindOf(entry) : entry) == kind)
                held += " " + std::to_string(id) + (byKind ? "=" + entry : "");
        if (!held.empty())
            out += " (" + held.substr(1) + ")";
        out += "\n";
    }
}

} // namespace

// The iterator's own descriptor is counted every time, so comparisons stay fair.
std::size_t OpenDescriptorCount() {
    return EntryCount("/proc/self/fd");
}

std::size_t ThreadCount() {
    WarmUp();
    return EntryCount("/proc/self/task");
}

bool ThreadCountComesTo(std::size_t expected, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The count is taken before the clock is checked, so even a zero bound gets one look.
    while (ThreadCount() != expected) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

HeldResources HeldResources::Now() {
    WarmUp();
    HeldResources held;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The iterator's own descriptor, listed while it reads.
        auto target = std::filesystem::read_symlink(entry.path(), failed);
        // A descriptor closed since it was listed has no link to read; the error code turns that
        // into a skip instead of an exception.
        if (failed)
            continue;
        held.descriptors_.emplace_back(std::stoi(entry.path().filename().string()),
                                       target.string());
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name))
            continue; // ended while listed
        held.threads_.emplace_back(std::stoi(entry.path().filename().string()), name);
    }
    return held;
}

std::string HeldResources::ChangesTo(const HeldResources& now) const {
    std::string changes;
    // Descriptors compare by kind, so one pipe replaced by another is no change; threads compare
    // by exact name.
    DescribeChanges("descriptors", descriptors_, now.descriptors_, true, changes);
    DescribeChanges("threads named", threads_, now.threads_, false, changes);
    return changes;
}

std::string ChangesLeft(const HeldResources& before, const std::function<HeldResources()>& take,
                        std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Each round takes a fresh snapshot, and on timeout the text describes the last one.
        auto changes = before.ChangesTo(take());
        if (changes.empty() || std::chrono::steady_clock::now() >= deadline)
            return changes;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace serialtest
