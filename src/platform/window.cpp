// window.cpp -- the window presenter: display memory shown in an SDL2 window at each host refresh.
// This file is its side on the program's thread: the window thread started at mode 0x13 and
// ended at a text mode, pictures handed over, typed keys taken.
//
// One thread of its own owns everything SDL: it opens the window when the program sets mode
// 0x13, turns key presses and the close button into keys, and at each refresh of the host
// display shows the latest picture the emulated display refreshed. The program's thread only
// hands pictures over (through the kit's slot, at an emulated retrace that shows a picture
// other than the last) and takes the typed keys in idle, so presentation never holds the
// program up. A GPU scales the picture where there is one, else the X server (its render
// extension), else this thread into the window's own surface; the last two send only what
// changed. FLATSPIN_XRENDER=0 in the environment keeps the X server out of it (for tests).
//
// Losing the display (the X server gone, the connection killed, the window destroyed from
// outside) ends the program as closing the window does: the window thread then types the
// close key and never touches its display again.
#include "window.h"
#include "window_parts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "safeio.h"

namespace win {

std::string title;
std::mutex lock;
std::condition_variable typed;
std::condition_variable beats;
std::deque<int> keys;
bool opened, failed, stop;
bool done;
bool lost;
std::string failure;
pic_slot slot;
thread_local bool on_window_thread;
std::atomic<bool> abandoned;

}  // namespace win

using namespace win;

namespace {

// The program's thread: the picture last put in the slot, so that only a changed one is.
uint8_t put_mem[scr_bytes], put_dac[dac_bytes];
bool put_any;

std::thread thr;

// Run at the process's end before the libraries' own finalisers, some of which (the GL
// loader's) would wait for that lock: the process then ends here, its output flushed, with
// the status it was ending with.
void end_without_display(int status, void *) {
    if (!abandoned)
        return;
    fflush(nullptr);
    _exit(status);
}

// The typed keys into the machine's keyboard buffer, on the program's thread.
void deliver(std::unique_lock<std::mutex> &lk) {
    std::deque<int> k;
    k.swap(keys);
    lk.unlock();
    for (int c : k)
        kb_push(c);
}

// Waits for the window thread to end, up to limit; joins it when it did. A thread parked
// after losing its display, or stuck in a display that stopped answering, is left behind.
void end_thread(std::unique_lock<std::mutex> &lk, std::chrono::seconds limit) {
    bool ended = typed.wait_for(lk, limit, [] { return done || lost; }) && done;
    lk.unlock();
    if (ended) {
        thr.join();
    } else {
        abandoned = true;
        thr.detach();
    }
    lk.lock();
}

void close_window() {
    if (!thr.joinable() || on_window_thread)
        return;
    slot_stop(slot);
    std::unique_lock<std::mutex> lk(lock);
    stop = true;
    beats.notify_all();
    end_thread(lk, std::chrono::seconds(3));
    keys.clear();
}

// A window still open when the process ends is closed properly.
struct window_guard {
    ~window_guard() { close_window(); }
} guard;

// False after saying why on stderr when the window cannot be opened.
bool open() {
    if (thr.joinable())
        return true;  // mode 0x13 set again: the window is already there
    {
        std::lock_guard<std::mutex> g(lock);
        if (lost) {
            fprintf(stderr, "flatspin: cannot open a window: the display was lost\n");
            return false;
        }
        opened = failed = done = stop = false;
        failure.clear();
        keys.clear();
        win_gone = false;
    }
    slot_reset(slot);
    put_any = false;
    thr = std::thread(window_thread);
    std::unique_lock<std::mutex> lk(lock);
    // A display that stops answering while the window opens is given up after a while.
    if (!typed.wait_for(lk, std::chrono::seconds(15), [] { return opened || failed; })) {
        failed = true;
        failure = "the display does not answer";
    }
    if (failed) {
        std::string why = failure;
        slot_stop(slot);
        stop = true;
        beats.notify_all();
        end_thread(lk, std::chrono::seconds(3));
        lk.unlock();
        fprintf(stderr, "flatspin: cannot open a window: %s\n", esc(why).c_str());
        return false;
    }
    return true;
}

bool on_mode(int mode) {
    if (mode == 0x13)
        return open();
    close_window();
    return true;
}

void on_refresh(const uint8_t *mem, const uint8_t *dac) {
    if (!thr.joinable())
        return;
    if (!put_any || memcmp(mem, put_mem, scr_bytes) != 0 || memcmp(dac, put_dac, dac_bytes) != 0) {
        memcpy(put_mem, mem, scr_bytes);
        memcpy(put_dac, dac, dac_bytes);
        put_any = true;
        slot_put(slot, mem, dac);
    }
    std::unique_lock<std::mutex> lk(lock);
    deliver(lk);
}

void on_idle(double s) {
    std::unique_lock<std::mutex> lk(lock);
    // Woken early by a key, so that it is waiting at the program's next key test.
    typed.wait_for(lk, std::chrono::duration<double>(s), [] { return !keys.empty(); });
    deliver(lk);
}

}  // namespace

presenter window_presenter(const char *t) {
    static bool once = on_exit(end_without_display, nullptr) == 0;
    (void)once;
    title = esc(t ? t : "flatspin");  // a name's control bytes and invalid UTF-8 shown, not acted on
    presenter pr{};
    pr.mode = on_mode;
    pr.refresh = on_refresh;
    pr.idle = on_idle;
    pr.realtime = true;
    return pr;
}
