// The shipped launcher's low-speed window: the downloader's own default.

#include "client_common.h"
#include "tarq_http_downloader.h"

const int launcher_low_speed_window_ms = http_downloader_low_speed_window_ms;
