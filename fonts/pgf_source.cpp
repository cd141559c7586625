/*
 * Turns a path into a shared, read-only parsed font and hands out decoded glyphs from it. load_pgf
 * answers from a process-wide map and reads and parses the file on a miss. A PgfSource holds one
 * such font and fills its own map the first time a code is asked for.
 */
#include "fonts/pgf_source.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace psp::hle {
namespace {

std::map<std::filesystem::path, std::shared_ptr<const PgfFont>>& pgf_cache() {
    static std::map<std::filesystem::path, std::shared_ptr<const PgfFont>> cache;
    return cache;
}

std::shared_ptr<const PgfFont> read_and_parse(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    if (in.bad()) return nullptr;
    std::string error;
    std::optional<PgfFont> font = parse_pgf(std::move(bytes), error);
    if (!font) {
        std::printf("[font] %s: %s\n", path.string().c_str(), error.c_str());
        return nullptr;
    }
    return std::make_shared<const PgfFont>(std::move(*font));
}

}  // namespace

std::shared_ptr<const PgfFont> load_pgf(const std::filesystem::path& path) {
    auto& cache = pgf_cache();
    if (auto found = cache.find(path); found != cache.end()) return found->second;
    std::shared_ptr<const PgfFont> font = read_and_parse(path);
    // The key is the path as spelled, so two spellings of one file are parsed separately.
    cache.emplace(path, font);
    return font;
}

void clear_pgf_cache() {
    // Fonts already held by a PgfSource stay alive through their shared pointers.
    pgf_cache().clear();
}

// font must not be null: info_ is built from it, which works because font_ is declared first.
PgfSource::PgfSource(std::shared_ptr<const PgfFont> font, const std::string& path,
                     uint32_t alternate)
    : font_(std::move(font)), info_(pgf_font_info(*font_, path)), alternate_(alternate) {}

const Glyph& PgfSource::glyph(uint32_t code) {
    if (auto found = glyphs_.find(code); found != glyphs_.end()) return found->second;
    std::optional<Glyph> decoded = decode_pgf_glyph(*font_, code);
    if (!decoded) decoded = decode_pgf_glyph(*font_, alternate_);
    // The fallback glyph is stored under the code that was asked for. References stay valid
    // through later insertions, until set_alternate empties the map.
    return glyphs_.emplace(code, decoded ? std::move(*decoded) : Glyph{}).first->second;
}

// Glyphs already made for missing codes would keep the old alternate.
void PgfSource::set_alternate(uint32_t code) {
    alternate_ = code;
    glyphs_.clear();
}

}  // namespace psp::hle
