#pragma once
// The bug report: one ZIP file in the Tessara folder with a text report of the run, the log, the
// settings without the disc image path, and a screenshot.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/stub_counter.h"

namespace psp {

// Everything a report is made of, gathered by the frame loop between two slices.
struct BugReportInputs {
    std::string system_information;  // the three lines that start every run
    std::string renderer;            // renderer_description
    std::string disc_id;             // empty: "unknown"
    std::string boot_sha1;
    uint64_t guest_time_us = 0;
    uint64_t frames_shown = 0;
    hle::StubCounts stub_counts;
    std::string thread_dump;
    std::string call_history;
    std::filesystem::path log_path;  // empty when no log file is used
    std::filesystem::path settings_path;
    std::vector<uint8_t> screenshot;  // PNG bytes; empty: no picture
    std::filesystem::path output_folder;
};

// "GL 2x" with the GPU renderer at resolution scale 2, "software" without one.
std::string renderer_description(bool gpu_renderer, int resolution_scale);

std::string bug_report_text(const BugReportInputs& inputs);

// The settings file's lines, each ended with "\n", without those that start with "iso=".
std::string settings_without_disc_image(std::string_view text);

// "tessara_report_%Y%m%d_%H%M%S.zip" of the given local time.
std::string report_archive_name(const std::tm& local_time);

struct BugReportResult {
    bool saved = false;
    std::filesystem::path path;  // the archive, written or not
    std::string error;           // set when not saved
};

// Builds the archive and writes it into the output folder under the name of `now` in local time.
BugReportResult save_bug_report(const BugReportInputs& inputs, std::time_t now);

// "[report] " and the archive path or the error, for standard output.
std::string report_line(const BugReportResult& result);
// The text of the message box that tells the user.
std::string report_message(const BugReportResult& result, bool turkish);

}  // namespace psp
