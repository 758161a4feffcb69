// core_record.cpp -- the recorder binary: its outputs, the spin line, the exit status.
#include "core_support.h"
#include "test_files.h"
#include "flatspin.h"
#include "pc.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace {

// status is the exit code, or -1 when the child did not end by a normal exit; err is its whole
// stderr.
struct cmd_out {
    int status;
    std::string err;
};

// Runs the recorder through the shell and waits for it. args is pasted in unquoted, so spaces
// separate arguments and a path containing one would split. The temporary file made by mkstemp
// reserves a unique name, and stdout goes to that name plus ".out"; both are removed before
// returning.
cmd_out record(const std::string &args) {
    char errf[] = "/tmp/flatspin-rec-XXXXXX";
    int fd = mkstemp(errf);
    // Only the name is needed from here: the shell opens the file again for the redirection.
    close(fd);
    std::string cmd = std::string(RECORD_BIN) + " " + args + " 2>" + errf + " </dev/null >" + errf + ".out";
    int st = system(cmd.c_str());
    std::ifstream in(errf);
    std::stringstream ss;
    ss << in.rdbuf();
    remove(errf);
    remove((errf + std::string(".out")).c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ss.str()};
}

}  // namespace

TEST(Recorder, GifRawTraceAndSpinLine) {
    std::string d = tmpdir();
    cmd_out r = record(std::string(MODELS_DIR) + "/cube.bin --time 1000 --frames 5 -o " + d + "/a.gif --raw " + d +
                       "/raw --trace " + d + "/t.jsonl");
    ASSERT_EQ(r.status, 0) << r.err;
    float z[3];
    // The seed equals the --time value, so pick_spin here draws the same axis and shift as the
    // recorder did, and the line it printed can be compared exactly.
    rnd_seed(1000);
    pick_spin(z);
    char want[80];
    snprintf(want, sizeof want, "axis %g %g %g off %g\n", z[0], z[1], z[2], off);
    EXPECT_EQ(r.err, want);

    int e = 0;
    GifFileType *g = DGifOpenFileName((d + "/a.gif").c_str(), &e);
    ASSERT_TRUE(g);
    ASSERT_EQ(DGifSlurp(g), GIF_OK);
    EXPECT_EQ(g->ImageCount, 5);
    EXPECT_EQ(g->SWidth, 320);
    EXPECT_EQ(g->SHeight, 240);
    ASSERT_TRUE(g->SColorMap);
    for (int n = 0; n < g->ImageCount; n++) {
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(g, n, &gcb), GIF_OK);
        // GIF delays count hundredths of a second, so 2 is 20 ms a frame.
        EXPECT_EQ(gcb.DelayTime, 2);
    }
    // The pixels each composed frame shows are checked against the raw dumps in record_tests.
    for (int n = 0; n < 5; n++) {
        char name[32];
        snprintf(name, sizeof name, "/raw/frame_%05d.raw", n);
        // 320 x 200 pixels of one byte each, while the GIF made from them is 240 rows high.
        EXPECT_EQ(std::filesystem::file_size(d + name), 64000u);
    }
    bool loops = false;
    // giflib keeps extensions that precede an image with that image and trailing ones with the
    // file, so the looping block is looked for in both places.
    for (int k = 0; k < g->ExtensionBlockCount; k++)
        loops |= g->ExtensionBlocks[k].Function == APPLICATION_EXT_FUNC_CODE;
    for (int k = 0; k < g->SavedImages[0].ExtensionBlockCount; k++)
        loops |= g->SavedImages[0].ExtensionBlocks[k].Function == APPLICATION_EXT_FUNC_CODE;
    EXPECT_TRUE(loops);
    DGifCloseFile(g, &e);

    std::ifstream tr(d + "/t.jsonl");
    std::string l;
    int frames = 0;
    while (std::getline(tr, l))
        frames += l.find("\"op\":\"frame\"") != std::string::npos;
    EXPECT_EQ(frames, 5);
    std::filesystem::remove_all(d);
}

TEST(Recorder, ScaleAndStatus) {
    std::string d = tmpdir();
    cmd_out r = record(std::string(MODELS_DIR) + "/icosphere.bin --frames 2 --scale 2 -o " + d + "/b.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    int e = 0;
    GifFileType *g = DGifOpenFileName((d + "/b.gif").c_str(), &e);
    ASSERT_TRUE(g);
    ASSERT_EQ(DGifSlurp(g), GIF_OK);
    EXPECT_EQ(g->SWidth, 640);
    EXPECT_EQ(g->SHeight, 480);
    EXPECT_EQ(g->ImageCount, 2);
    DGifCloseFile(g, &e);

    cmd_out missing = record(d + "/none.bin");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Can`t open file " + d + "/none.bin\n"), std::string::npos) << missing.err;
    cmd_out help = record("--help");
    EXPECT_EQ(help.status, 0);
    // The three statuses are distinct: 0 for help, 1 for a model that cannot be opened, 2 for a
    // bad argument.
    cmd_out bad = record("--frames -3 x.bin");
    EXPECT_EQ(bad.status, 2);
    std::filesystem::remove_all(d);
}
