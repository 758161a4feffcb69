// recorded.h -- the pictures a headless run of the viewer gives, for the tests and benchmarks
// that feed them to an encoder or a renderer.
#pragma once

#include "flatspin.h"
#include "headless.h"
#include "machine.h"
#include "pc.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct picture {
    std::vector<uint8_t> mem, dac;  // display memory and the DAC at the picture's retrace
};

// frames pictures of the model at path, with the run's clock set to clock, as flatspin-record
// sees them. image: the model's bytes where they are in no file (path then only names it).
inline std::vector<picture> record_pictures(std::string path, uint32_t clock, long frames,
                                            std::vector<unsigned char> image = {}) {
    static std::vector<picture> *into;
    std::vector<picture> pics;
    into = &pics;
    pc_reset();
    pc_opt.clock = clock;
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = frames;
    if (!image.empty()) {
        pc_opt.image_name = path;
        pc_opt.image = std::move(image);
    }
    char prog[] = "flatspin";
    char *args[] = {prog, path.data(), nullptr};
    pc_run(headless_presenter([](long, const uint8_t *mem, const uint8_t *dac) {
               into->push_back({std::vector<uint8_t>(mem, mem + scr_bytes), std::vector<uint8_t>(dac, dac + dac_bytes)});
           }),
           fs_main, 2, args);
    return pics;
}
