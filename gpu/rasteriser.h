#pragma once
// The software rasteriser: draws the GE's points, lines, rectangles and triangles straight into
// guest video memory (colour into the frame buffer, whose alpha is the stencil, and 16-bit
// depth) when no GPU renderer is attached.

#include <cstdint>
#include <memory>

#include "gpu/primitive_sink.h"
#include "gpu/raster_rows.h"
#include "gpu/raster_state.h"
#include "gpu/texture_decoder.h"

namespace psp {

class SoftwareRasteriser final : public PrimitiveSink {
  public:
    // `threads` share the rows of large primitives (the caller counts as one); the picture is
    // the same for any count, and with or without the vector stages.
    explicit SoftwareRasteriser(unsigned threads = 1, bool vector_stages = true);
    // What a session uses: up to four threads, as many as the host has cores.
    static unsigned default_threads();

    void begin_draw(const DrawState& state) override;
    void point(const ScreenVertex& v) override;
    void line(const ScreenVertex& a, const ScreenVertex& b) override;
    void sprite(const ScreenVertex& a, const ScreenVertex& b) override;
    void triangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                  const ScreenVertex& provoking) override;

  private:
    // Resolves the draw's texture at its first primitive, so draws that only set state cost
    // nothing.
    void prepare_texture();
    // One fragment on its own (points and lines).
    void draw_fragment(int x, int y, const Fragment& f);
    // row(y, span) for rows first … last, on several threads when the draw allows it.
    template <class Row>
    void for_rows(int first, int last, Row&& row);

    RasterState state_;
    bool texture_pending_ = false;
    ConvertedPalette palette_;
    // What palette_ was converted from: the raw buffer, its load counter and entry format.
    const uint8_t* palette_source_ = nullptr;
    uint32_t palette_counter_ = 0, palette_entry_format_ = 0;
    std::unique_ptr<Span> span_ = std::make_unique<Span>();
    raster::RowWorkers workers_;
    bool rows_independent_ = false;  // no two rows of the draw share bytes in guest memory
};

}  // namespace psp
