/*
 * Checks the printed form of the call history, the merging of repeats, the wrap of the ring, the
 * cut to a buffer, and reading during writes. Most tests fill a local history on one thread and
 * count or compare the lines of its text, where the header is always one line more than the
 * records. The last test runs a writer thread against a reader and derives every field from one
 * counter, so that a record mixed from two calls gives itself away.
 */
#include "diag/call_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace psp {
namespace {

constexpr const char* kHeader = "latest system calls (repeats shown once):\n";

// Only text ended by a line feed counts as a line; "a\nb" gives just "a".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(CallHistory, EmptyHistoryIsTheHeaderOnly) {
    CallHistory history;
    EXPECT_EQ(history.text(), kHeader);
}

TEST(CallHistory, LineFormat) {
    CallHistory history;
    // The thread id is padded to four hex digits and the return address to eight, but the
    // arguments are not padded: 0x09FFFA00 below prints as 0x9FFFA00.
    history.record({"sceKernelDelayThread", 0x104, 0x3E8, 0, 0x08804A2C, 1234567});
    history.record({"sceIoOpen", 0, 0x09FFFA00, 0x1, 0x088000F0, 0});
    EXPECT_EQ(
        history.text(),
        std::string(kHeader) +
            "  [  1234.567 ms] thread 0x0104 sceKernelDelayThread(0x3E8, 0x0) from 0x08804A2C\n"
            "  [     0.000 ms] thread 0x0000 sceIoOpen(0x9FFFA00, 0x1) from 0x088000F0\n");
}

TEST(CallHistory, RepeatsBySameThreadKeepTheLastCall) {
    CallHistory history;
    for (uint32_t i = 0; i < 10; ++i) {
        // The last round has i = 9, so the one line left must show 0x9, 0xA and 900 us as 0.900
        // ms.
        history.record({"sceKernelDelayThread", 0x104, i, i + 1, 0x08804A2C, i * 100});
    }
    EXPECT_EQ(
        history.text(),
        std::string(kHeader) +
            "  [     0.900 ms] thread 0x0104 sceKernelDelayThread(0x9, 0xA) from 0x08804A2C\n");
}

TEST(CallHistory, RepeatsCompareNamesByText) {
    CallHistory history;
    const std::string first = "sceCtrlReadBufferPositive";
    // Same text in a second buffer, so comparing pointers alone would leave two records. The two
    // lines expected are the header and one call.
    const std::string second = first;
    history.record({first.c_str(), 1, 0, 0, 0, 0});
    history.record({second.c_str(), 1, 0, 0, 0, 0});
    EXPECT_EQ(lines_of(history.text()).size(), 2u);
}

// records leaves out the header line. The calls give only name and thread, the two values that
// decide a repeat; the rest stay 0.
struct RepeatCase {
    const char* name;
    std::vector<CallRecord> calls;
    size_t records;
};

TEST(CallHistory, OnlyTheNewestRecordIsReplaced) {
    const RepeatCase cases[] = {
        {"other thread", {{"a", 1}, {"a", 2}}, 2},
        {"other function between", {{"a", 1}, {"b", 1}, {"a", 1}}, 3},
        {"thread 0 repeats", {{"a", 0}, {"a", 0}, {"a", 0}}, 1},
        {"back and forth", {{"a", 1}, {"a", 1}, {"b", 1}, {"b", 1}, {"a", 1}}, 3},
    };
    for (const RepeatCase& c : cases) {
        // A new history per case, or the newest record of the last case could swallow the first
        // call of this one.
        CallHistory history;
        for (const CallRecord& call : c.calls) {
            history.record(call);
        }
        EXPECT_EQ(lines_of(history.text()).size(), c.records + 1) << c.name;
    }
}

TEST(CallHistory, KeepsTheLast24OldestFirst) {
    CallHistory history;
    std::vector<std::string> names;
    // All names are in place before the first call is recorded, because the history keeps bare
    // pointers and a growing vector may move its strings.
    for (int i = 0; i < 30; ++i) {
        names.push_back("call" + std::to_string(i));
    }
    for (uint32_t i = 0; i < 30; ++i) {
        history.record({names[i].c_str(), 1, i, 0, 0, 0});
    }
    const std::vector<std::string> lines = lines_of(history.text());
    ASSERT_EQ(lines.size(), 25u);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string expected = " call" + std::to_string(i + 5) + "(";
        EXPECT_NE(lines[i].find(expected), std::string::npos) << lines[i];
    }
}

TEST(CallHistory, FormatCutsToTheBuffer) {
    CallHistory history;
    history.record({"sceDisplayWaitVblankStart", 0x101, 0, 0, 0x08805000, 16683});
    const std::string full = history.text();

    char big[1024];
    ASSERT_EQ(history.format(big, sizeof big), full.size());
    EXPECT_EQ(std::string(big), full);

    char small[20];
    // Filled with x so that no zero byte left over from before can pass for the terminator.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(history.format(small, sizeof small), sizeof small - 1);
    EXPECT_EQ(std::string(small), full.substr(0, sizeof small - 1));

    EXPECT_EQ(history.format(small, 0), 0u);
    EXPECT_EQ(small[0], full[0]) << "a zero-sized buffer is not written";
}

// A reader on another thread, as the watchdog is, sees every record whole: the fields of each
// line come from one call, however the reads and writes interleave.
TEST(CallHistory, ReaderOnAnotherThreadSeesWholeRecords) {
    CallHistory history;
    const char* names[] = {"sceKernelDelayThread", "sceDisplayWaitVblankStart", "sceIoRead"};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t i = 1; i <= 200000; ++i) {
            // i % 3 changes with each step, so neighbouring names differ and no call is merged.
            // The other fields follow from i, which a0 carries unchanged.
            history.record({names[i % 3], i % 5, i, ~i, i * 4, i});
        }
        done = true;
    });
    int checked = 0;
    std::string torn;
    // If the writer ends before any record was checked, the loop still runs until the finished
    // ring has been read.
    while ((!done || checked == 0) && torn.empty()) {
        for (const std::string& line : lines_of(history.text())) {
            unsigned thread = 0, a0 = 0, a1 = 0, ra = 0;
            double ms = 0;
            char name[64] = {};
            // The header does not yield all six values and is skipped. The name stops at the
            // parenthesis and at 63 characters, which leaves room for the terminator.
            if (std::sscanf(line.c_str(), "  [%lf ms] thread 0x%X %63[^(](0x%X, 0x%X) from 0x%X",
                            &ms, &thread, name, &a0, &a1, &ra) != 6) {
                continue;
            }
            ++checked;
            // Everything is worked out again from a0. Rounding ms * 1000 removes the small error
            // of the decimal fraction before it is compared with the whole number.
            if (a1 != ~a0 || ra != a0 * 4 || thread != a0 % 5 ||
                std::string(name) != names[a0 % 3] || std::llround(ms * 1000) != a0) {
                torn = line;
            }
        }
    }
    // The writer uses history, names and done, so it has to end before they go out of scope, also
    // when a torn line stopped the loop early.
    writer.join();
    EXPECT_EQ(torn, "");
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace psp
