/* The ISA-L floor of the benchmark (bench/runners.py loads it with ctypes): inflates one raw
 * deflate stream, a ZIP entry's data, into a reused buffer and discards the output, which is
 * what plumtab's archive layer pays before any parsing. bench/setup.sh builds it. */
#include <isa-l/igzip_lib.h>
#include <stdint.h>
#include <stdlib.h>

/* The bytes the stream inflates to, or -1 when it is damaged or truncated. */
long long isal_floor_inflate(const uint8_t* data, uint64_t size, uint8_t* out, uint32_t capacity) {
    struct inflate_state* state = malloc(sizeof *state);
    if (state == NULL) return -1;
    isal_inflate_init(state);
    state->crc_flag = ISAL_DEFLATE;
    state->next_in = (uint8_t*)data;
    state->avail_in = (uint32_t)size;
    long long total = 0;
    while (state->block_state != ISAL_BLOCK_FINISH) {
        state->next_out = out;
        state->avail_out = capacity;
        const int status = isal_inflate(state);
        const uint32_t produced = capacity - state->avail_out;
        total += produced;
        if (status != ISAL_DECOMP_OK || (produced == 0 && state->avail_in == 0 &&
                                         state->block_state != ISAL_BLOCK_FINISH)) {
            total = -1;
            break;
        }
    }
    free(state);
    return total;
}
