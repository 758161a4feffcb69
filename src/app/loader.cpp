// loader.cpp -- read_obj brings the model file in whole; locate finds the tables in it.
#include "flatspin.h"
#include "objfile.h"
#include "pc.h"

#include <cstdio>
#include <cstring>

static const char *shown_name() { return obj_name ? obj_name : "(null)"; }

[[noreturn]] static void bad_file(const char *why) {
    reset_vid();
    con_print("Bad model file %s: %s\n", shown_name(), why);
    proc_exit(1);
}

void read_obj() {
    int h = file_open(obj_name);
    if (h < 0) {
        reset_vid();
        con_print("Can`t open file %s\n", shown_name());
        proc_exit(1);
    }
    uint32_t len = file_length(h);
    char why[160];
    // Refused before any memory is asked for: an empty file is not a lack of memory, and a
    // file of 64 KiB or more would not fit the 16-bit read and offsets.
    if (len == 0 || len > obj_max_len) {
        // The message gives the true size: len stops at 4,294,967,295.
        unsigned long long size = file_size(h);
        file_close(h);
        if (size > obj_max_len)
            snprintf(why, sizeof why, "%llu bytes; a model file is shorter than 65536 bytes", size);
        else
            check_obj(nullptr, len, why, sizeof why);
        bad_file(why);
    }
    p = (float *)heap_alloc(len);
    if (!p)
        out_of_memory();
    uint16_t got = file_read(h, p, uint16_t(len));
    file_close(h);
    if (got != len) {
        snprintf(why, sizeof why, "read %u of %u bytes", unsigned(got), unsigned(len));
        bad_file(why);
    }
    if (!check_obj((const unsigned char *)p, len, why, sizeof why))
        bad_file(why);
}

void locate() {
    obj_tables t = obj_locate((const unsigned char *)p);
    num = t.num;
    num_f = t.num_f;
    ver = p + 1;
    fac = p + t.at_fac;
}
