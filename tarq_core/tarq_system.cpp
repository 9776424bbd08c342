/*
 * Sleeps a whole number of milliseconds through nanosleep, and ends the process with _exit once
 * every log has reported its left-out texts and stdio is flushed.
 */
#include "tarq_system.h"

#include "tarq_signal_safe_logfile.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

int tarq_sleep_ms(int ms)
{
    struct timespec request;
    request.tv_sec = ms / 1000;
    request.tv_nsec = (long)(ms % 1000) * 1000000L;
    return nanosleep(&request, nullptr);
}

void tarq_exit_process(int status)
{
    tarq_signal_safe_logfile::tell_left_out_of_every_log();
    fflush(nullptr);
    _exit(status);
}
