#include "app/present.h"

#include "gpu/display.h"

namespace psp {
namespace {

bool make_renderer(GameWindow& game) {
    if (game.renderer) return true;
    // The frame loop paces itself, so no vsync here.
    // The picture is stretched on the processor, as a GDI present would; that needs no GPU
    // driver, which a software run must not depend on. Without the hint SDL would put the
    // window's own surface on OpenGL, remaking the window for it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    game.renderer = SDL_CreateRenderer(game.window, -1, SDL_RENDERER_SOFTWARE);
    if (!game.renderer) return false;
    // ARGB8888 is blue, green, red, alpha in memory on a little-endian host: the picture's order.
    game.texture = SDL_CreateTexture(game.renderer, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, kDisplayWidth, kDisplayHeight);
    return game.texture != nullptr;
}

}  // namespace

PicturePlacement place_picture(int w, int h) {
    PicturePlacement p;
    if (h < w * kDisplayHeight / kDisplayWidth) {
        p.height = h;
        p.width = h * kDisplayWidth / kDisplayHeight;
    } else {
        p.width = w;
        p.height = w * kDisplayHeight / kDisplayWidth;
    }
    p.x = (w - p.width) / 2;
    p.y = (h - p.height) / 2;
    p.smooth = p.width % kDisplayWidth != 0 || p.height % kDisplayHeight != 0;
    return p;
}

void present_software(GameWindow& game) {
    if (!make_renderer(game)) return;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(game.renderer, &w, &h) != 0 || w <= 0 || h <= 0) return;
    const PicturePlacement p = place_picture(w, h);
    SDL_UpdateTexture(game.texture, nullptr, game.picture.data(), kDisplayWidth * 4);
    SDL_SetTextureScaleMode(game.texture, p.smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    SDL_SetRenderDrawColor(game.renderer, 0, 0, 0, 255);
    SDL_RenderClear(game.renderer);
    const SDL_Rect target{p.x, p.y, p.width, p.height};
    SDL_RenderCopy(game.renderer, game.texture, nullptr, &target);
    SDL_RenderPresent(game.renderer);
}

}  // namespace psp
