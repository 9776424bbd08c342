#include "tarq_system.h"

#include <ctime>

int tarq_sleep_ms(int ms)
{
    struct timespec request;
    request.tv_sec = ms / 1000;
    request.tv_nsec = (long)(ms % 1000) * 1000000L;
    return nanosleep(&request, nullptr);
}
