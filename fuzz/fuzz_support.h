#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

// Shared by the parser fuzzers of the manifests, launcher.cfg and the
// toolkit string conversion.  Reports go through the whole logging path, at
// the launcher's level, into /dev/null, so that building and formatting
// every report text is fuzzed too without flooding the output.

#include "tarq_client_debug_log.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

inline void log_to_nowhere()
{
    tarq_client_set_debug_logfile_name("/dev/null");
    tarq_client_debug_log_level = debug_level_verbose;
}

// A broken promise of the code under test: the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what)
{
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

// Input bytes consumed from the front, for the choices of a driver; zero
// once the input is used up.
struct byte_source {
    const unsigned char* data;
    size_t size;

    unsigned take()
    {
        if (!size)
            return 0;
        --size;
        return *data++;
    }
};

} // namespace fuzz_support

#endif
