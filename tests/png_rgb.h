// png_rgb.h -- a 320x200 PNG frame decoded by libpng to 8-bit RGB, for the tests that check
// the recorder's frames pixel by pixel.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

// The frame's pixels, three bytes each; empty when libpng refuses it or it is not 320x200.
inline std::vector<uint8_t> png_rgb(const std::vector<uint8_t> &png) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&im, png.data(), png.size()))
        return {};
    im.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(im));
    if (!png_image_finish_read(&im, nullptr, px.data(), 0, nullptr) || im.width != 320 || im.height != 200)
        return {};
    return px;
}
