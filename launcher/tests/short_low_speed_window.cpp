// The low-speed window of the stall tests' launcher: long enough for any
// healthy download on loopback, short enough that a stalled server is given
// up well within a test's time.

#include "client_common.h"

const int launcher_low_speed_window_ms = 2000;
