#ifndef TARQ_TEST_NGINX_FIXTURE_H
#define TARQ_TEST_NGINX_FIXTURE_H

#include "server_process.h"
#include "test_support.h"

#include <string>
#include <vector>

// A private nginx serving a directory on 127.0.0.1, from a generated
// configuration (tests/servers/nginx_server.py), for the life of the object.
// Files are served as they are; a missing one gives 404.
class nginx_fixture {
public:
    // port 0: a free port.  chunked: every answer comes without a length,
    // in chunks, as nginx streams generated content.
    explicit nginx_fixture(const std::string& root, int port = 0, bool chunked = false);

    bool running() const { return server_.running(); }
    int port() const { return server_.port(); }

    // The access log, one line per request: METHOD URI STATUS BODY_BYTES.
    // nginx writes a line once it has sent the response, which may be a
    // moment after the client has it all: this waits up to a few seconds for
    // at least `at_least` lines.
    std::vector<std::string> access_log(size_t at_least = 0) const;

private:
    temp_dir dir_;
    server_process server_;
};

#endif
