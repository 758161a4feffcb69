// window_gpu.cpp -- the picture scaled by a GPU: a streaming texture drawn into the 4:3 area
// with nearest sampling, presented at the host's vertical blank.
#include "window_parts.h"

namespace win {

void show_texture(sdl_window &w, const uint8_t *mem, const uint8_t *dac) {
    uint32_t lut[256];
    dac_lut(dac, lut);  // ARGB8888, opaque
    void *px;
    int pitch;
    if (SDL_LockTexture(w.tex, nullptr, &px, &pitch) == 0) {
        put_32(px, pitch, mem, lut);
        SDL_UnlockTexture(w.tex);
    }
    int ow, oh;
    if (SDL_GetRendererOutputSize(w.ren, &ow, &oh) != 0)
        SDL_GetWindowSize(w.win, &ow, &oh);
    fit_box f = fit_43(ow, oh);
    SDL_Rect r{f.x, f.y, f.w, f.h};
    SDL_SetRenderDrawColor(w.ren, 0, 0, 0, 255);
    SDL_RenderClear(w.ren);
    SDL_RenderCopy(w.ren, w.tex, nullptr, &r);
    SDL_RenderPresent(w.ren);
}

}  // namespace win
