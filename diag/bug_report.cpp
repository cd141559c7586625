/*
 * Turns the facts gathered in a BugReportInputs into a ZIP archive and words the outcome for
 * standard output and a message box. save_bug_report drives the work: it names the archive, adds
 * the text report, then the log, settings and screenshot where there are any, and writes the
 * result last. A log or settings file that cannot be read is left out and does not fail the
 * report. The returned BugReportResult is what report_line and report_message turn into text.
 */
#include "diag/bug_report.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <system_error>

#include "formats/zip_writer.h"

namespace psp {
namespace {

// The whole file, or none when it is not a regular file or cannot be read.
std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    // With the error_code overload a failed status query gives false and does not throw, so it
    // ends like a missing file.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The span only points into `text`, so the characters must outlive its use.
std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string stub_lines(const hle::StubCounts& counts) {
    if (counts.empty()) return "  none\n";
    std::string text;
    for (const auto& [name, calls] : counts) {
        text += "  " + name + ": " + std::to_string(calls) + "\n";
    }
    return text;
}

}  // namespace

std::string renderer_description(bool gpu_renderer, int resolution_scale) {
    if (!gpu_renderer) return "software";
    return "GL " + std::to_string(resolution_scale) + "x";
}

std::string bug_report_text(const BugReportInputs& in) {
    std::string text = in.system_information;
    text += "Renderer: " + in.renderer + "\n";
    text += "Disc: " + (in.disc_id.empty() ? std::string("unknown") : in.disc_id) +
            ", BOOT.BIN SHA-1 " + in.boot_sha1 + "\n";
    char line[128];
    // %g keeps six significant digits and drops trailing zeros: 500490 us prints as 0.50049 s.
    std::snprintf(line, sizeof line, "Guest time: %g s, frames shown: %" PRIu64 "\n",
                  static_cast<double>(in.guest_time_us) / 1000000.0, in.frames_shown);
    text += line;
    text +=
        "\nSystem calls answered by a stub that does nothing (name: calls); calls with no\n"
        "implementation at all are in tessara.log as \"[hle] not implemented\":\n";
    text += stub_lines(in.stub_counts);
    text += "\n" + in.thread_dump + in.call_history;
    return text;
}

std::string settings_without_disc_image(std::string_view text) {
    std::string kept;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a further newline the rest is the last line and the loop ends.
        // "scale=3\niso=a\nvolume=40" gives "scale=3\nvolume=40\n": the last line gains its
        // newline, while blank lines inside the text stay.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Read as the settings are: a line ended by CR LF counts without its CR.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("iso=")) continue;
        kept.append(line);
        kept += '\n';
    }
    return kept;
}

std::string report_archive_name(const std::tm& local_time) {
    char name[64];
    // strftime returns 0 when the name does not fit and leaves the buffer unspecified, so the
    // fixed name replaces it.
    if (std::strftime(name, sizeof name, "tessara_report_%Y%m%d_%H%M%S.zip", &local_time) == 0) {
        return "tessara_report.zip";
    }
    return name;
}

BugReportResult save_bug_report(const BugReportInputs& inputs, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    BugReportResult result;
    // Set before anything is written, because the error text below names this path too.
    result.path = inputs.output_folder / report_archive_name(local);

    ZipWriter zip;
    // The temporary string lives until the end of this statement, so the span stays valid
    // throughout the call.
    zip.add("report.txt", bytes_of(bug_report_text(inputs)));
    // The log is taken as it stands now, so a line made from this call's result cannot be in the
    // archived copy.
    if (std::optional<std::vector<uint8_t>> log = read_whole_file(inputs.log_path)) {
        zip.add("tessara.log", *log);
    }
    if (std::optional<std::vector<uint8_t>> ini = read_whole_file(inputs.settings_path)) {
        const std::string text(ini->begin(), ini->end());
        zip.add("tessara.ini", bytes_of(settings_without_disc_image(text)));
    }
    if (!inputs.screenshot.empty()) zip.add("screenshot.png", inputs.screenshot);

    std::error_code error;
    result.saved = zip.finish(result.path, &error);
    if (!result.saved)
        result.error = "cannot write " + result.path.string() + " (" + error.message() + ")";
    return result;
}

std::string report_line(const BugReportResult& result) {
    // The error already contains the archive path, so a failure line names it as well.
    return "[report] " + (result.saved ? result.path.string() : result.error) + "\n";
}

std::string report_message(const BugReportResult& result, bool turkish) {
    if (!result.saved) {
        return (turkish ? "Hata raporu kaydedilemedi: " : "The bug report could not be saved: ") +
               result.error;
    }
    if (turkish) {
        return "Hata raporu kaydedildi:\n" + result.path.string() +
               "\n\nBu dosyayı, ne yaptığınızı anlatarak bildiriminize ekleyin.";
    }
    return "Bug report saved:\n" + result.path.string() +
           "\n\nAttach this file to your report, with what you were doing.";
}

}  // namespace psp
