/*
 * Runs nginx_server.py through server_process, with its access log in the fixture's temporary
 * directory, and reads that log back, waiting for lines that nginx has not written yet.
 */
#include "nginx_fixture.h"

#include <sstream>
#include <unistd.h>

// How long nginx may take to log a request it answered.
constexpr int access_log_wait_ms = patient_ms(5000);

static std::vector<std::string> nginx_arguments(const std::string& root, int port, const std::string& access_log,
                                                bool chunked)
{
    std::vector<std::string> arguments = { "--root", root, "--port", std::to_string(port), "--access-log",
                                           access_log };
    if (chunked)
        arguments.push_back("--chunked");
    return arguments;
}

nginx_fixture::nginx_fixture(const std::string& root, int port, bool chunked)
    : server_("nginx_server.py", nginx_arguments(root, port, dir_.file("access.log"), chunked))
{
}

std::vector<std::string> nginx_fixture::access_log(size_t at_least) const
{
    std::vector<std::string> lines;
    // The whole log is reread every 10 ms. waited_ms counts only the sleeps, so the real wait can
    // run past the limit. With at_least 0, the first read returns; after the limit, whatever lines
    // exist are returned.
    for (int waited_ms = 0;; waited_ms += 10) {
        lines.clear();
        std::istringstream in(read_file(dir_.file("access.log")));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        if (lines.size() >= at_least || waited_ms >= access_log_wait_ms)
            return lines;
        usleep(10000);
    }
}
