// main.cpp -- the program: start-up, the frame loop, shutdown and the out-of-memory exit.
#include "flatspin.h"
#include "pc.h"

#include <cstring>

// Display back first, then the message, then one key, as the user must see it.
void out_of_memory() {
    reset_vid();
    con_print("Error: There isn`t enough memory to this programm.\n");
    key_read();
    proc_exit(1);
}

void pick_spin(float *z) {
    // An axis of three zeros has no direction: draw all three again until one is not zero.
    do {
        for (int k = 0; k < 3; k++)
            z[k] = float(rnd_next() % 21 - 10);
    } while (z[0] == 0.0f && z[1] == 0.0f && z[2] == 0.0f);
    off = float(rnd_next() % 201 - 100);
}

int fs_main(int argc, char **argv) {
    float z[3];
    obj_name = argc > 1 ? argv[1] : nullptr;
    memcpy(matrix, matrix0, sizeof matrix);
    p = ver = fac = nrm = nullptr;
    p_z = iz = nullptr;
    vb = rb = nullptr;

    con_clear();
    rnd_seed(uint16_t(clock_sec()));
    pick_spin(z);
    while (key_test())  // keys typed before start-up do not end the program
        key_read();
    scan_vid();
    set_vid(0x13);
    read_obj();
    rb = vga_mem();
    vb = (unsigned char *)heap_alloc(scr_bytes);
    if (!vb)
        out_of_memory();
    clear_vb();  // the heap gives no zeros; the first frame starts on black
    grayscale();
    locate();
    // All three requested before any is tested.
    p_z = (int16_t *)heap_alloc(uint32_t(2 * num_f));
    iz = (int16_t *)heap_alloc(uint32_t(2 * num_f));
    nrm = (float *)heap_alloc(uint32_t(12 * num_f));
    for (int32_t i = 0; i < int32_t(num); i++)
        ver[3 * i] = ver[3 * i] + off;
    if (!p_z || !iz || !nrm)
        out_of_memory();
    axis(z);
    n_mat();

    while (!key_test()) {
        pause_ms(10);
        create_norm();
        draw();
        wait_retrace();
        cls();
        clear_vb();
        // The turn comes after the copy: frame k shows the model turned k times.
        prod_all(ver, int32_t(num), matrix);
    }
    // The key that ended the loop stays in the buffer.

    heap_free(vb);
    heap_free(p);
    heap_free(p_z);
    heap_free(iz);
    heap_free(nrm);
    reset_vid();
    proc_exit(0);
}
