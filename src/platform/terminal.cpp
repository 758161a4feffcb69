// terminal.cpp -- placeholder until the libchafa terminal presenter lands: plain real time,
// no picture.
#include "terminal.h"

presenter terminal_presenter() {
    presenter pr{};
    pr.realtime = true;
    return pr;
}
