#ifndef TARQ_CORE_TESTS_LOG_REPORTS_H
#define TARQ_CORE_TESTS_LOG_REPORTS_H

#include "test_support.h"

#include <sstream>
#include <string>

// What was reported through the log at level 3, without the lines in which
// the log announces its own opening (a forked child may open it again).
inline std::string reports_logged(const log_capture& capture)
{
    std::istringstream in(capture.text());
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("tarq_client_try_open_debug_logfile() opened logfile", 0) != 0)
            kept += line + "\n";
    return kept;
}

#endif
