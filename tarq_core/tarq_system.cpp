#include "tarq_system.h"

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
    fflush(nullptr);
    _exit(status);
}
