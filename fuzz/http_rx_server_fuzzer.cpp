// The HTTP receive side as a server: requests, with 100 continue and 400
// answers queued on the way.
#include "http_rx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return http_rx_fuzz::fuzz_one(true, data, size);
}
