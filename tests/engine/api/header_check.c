/* Compiled as C against the public header alone: the header must stand on
 * its own (no C++ types, no other project header), and the library must link
 * and answer from plain C. */
#include "oq_engine.h"

#include <stdio.h>
#include <string.h>

static int fails = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++fails;
    }
}

int main(void) {
    oq_engine* e = oq_create(256, 44100.0);
    oq_entry entries[1];
    oq_param_info info;
    char state[8];
    float left[32];
    float right[32];
    float* out[2];
    out[0] = left;
    out[1] = right;
    memset(&info, 0, sizeof info);
    entries[0].name = "manifest.json";
    entries[0].data = (const uint8_t*)"{}";
    entries[0].size = 2;

    check(e != NULL, "oq_create");
    check(strcmp(oq_last_error(NULL), "no engine") == 0, "oq_last_error(NULL)");
    check(oq_load(e, entries, 1) == -1, "oq_load of a bad manifest fails");
    check(strlen(oq_last_error(e)) > 0, "the failure has a text");
    check(oq_param_get_info(e, 0, &info) == -1, "no parameters before a load");
    check(oq_get_state(e, state, (int)sizeof state) == 2 && strcmp(state, "{}") == 0, "empty state");
    oq_process(e, NULL, out, 32);
    check(left[0] == 0.0f && right[31] == 0.0f, "silence before a load");
    oq_destroy(e);
    return fails == 0 ? 0 : 1;
}
