/*
 * Keeps one process-wide tally of stub calls; a name enters at its first call and its count grows
 * until the tally is cleared.
 */
#include "kernel/stub_counter.h"

namespace psp::hle {
namespace {

StubCounts& counts() {
    static StubCounts map;
    return map;
}

}  // namespace

void count_stub(std::string_view name) {
    StubCounts& map = counts();
    auto found = map.find(name);
    if (found == map.end()) found = map.emplace(std::string(name), 0).first;
    ++found->second;
}

const StubCounts& stub_counts() {
    return counts();
}

void clear_stub_counts() {
    counts().clear();
}

}  // namespace psp::hle
