#pragma once
// The system fonts behind the font library when no PSP font file is there: fontconfig's matches
// for five roles (a Latin sans, a symbol font, two CJK fonts, a UI sans), rendered by FreeType.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fonts/font_source.h"

namespace psp::hle {

// The faces of one HostFont, in the order they are asked for a glyph.
struct HostFaces;

struct SystemFontFile {
    std::string path;
    int index = 0;  // of the face inside the file
    std::string family;
};

// The font fontconfig picks for each role, in order, leaving out roles it finds nothing for and
// faces an earlier role found. Looked up once and shared by every HostFont of the run.
const std::vector<SystemFontFile>& system_font_files();

class HostFont final : public FontSource {
  public:
    // Every face is sized so that its ascender to descender spans `pixel_height` pixels.
    explicit HostFont(int pixel_height);
    ~HostFont() override;
    HostFont(const HostFont&) = delete;
    HostFont& operator=(const HostFont&) = delete;

    const FontInfo& info() const override { return info_; }
    // The code is one 16-bit character; the first face that has it draws it (else the first).
    const Glyph& glyph(uint32_t code) override;

  private:
    std::unique_ptr<HostFaces> faces_;
    int32_t line_height_;  // 1/64 pixel
    FontInfo info_;
    std::unordered_map<uint32_t, Glyph> glyphs_;
};

}  // namespace psp::hle
