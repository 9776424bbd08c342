// The HTTP receive side as a client: responses to a GET or HEAD request.
#include "http_rx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return http_rx_fuzz::fuzz_one(false, data, size);
}
