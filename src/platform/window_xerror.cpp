// window_xerror.cpp -- what Xlib's errors do to the window: a broken connection parks the
// window thread and types the close key; an error about the window marks it gone; none of
// them ends the process, as Xlib's own handlers would.
#include "window_parts.h"

#include <unistd.h>

namespace win {

bool probe_child;
std::atomic<unsigned long> win_xid;
std::atomic<unsigned long> dst_xid;
std::atomic<bool> shm_refused;
std::atomic<bool> win_gone;

// Xlib ends the process from its handler when the connection to the X server breaks, which
// from the window thread would run the process's exit under the program's feet. Here the
// program is handed the close key instead, and the window thread, which can never use its
// display again, waits until the process ends.
int x_io_error(Display *) {
    if (probe_child)
        _exit(1);
    if (!on_window_thread)
        return 0;  // not ours: Xlib ends the process as it would have
    {
        std::lock_guard<std::mutex> g(lock);
        lost = true;
        abandoned = true;
        if (!opened && !failed) {
            failed = true;
            failure = "the display was lost";
        } else {
            keys.push_back(close_key);
        }
    }
    typed.notify_all();
    for (;;)
        pause();
}

// An X error about the window itself means it was destroyed from outside; other errors are
// of requests SDL can do without. None of them ends the process, as Xlib's own handler would.
int x_error(Display *, XErrorEvent *e) {
    shm_refused = true;  // looked at only around the one request that shares memory
    if ((win_xid.load() && e->resourceid == win_xid.load()) || (dst_xid.load() && e->resourceid == dst_xid.load()))
        win_gone = true;
    return 0;
}

}  // namespace win
