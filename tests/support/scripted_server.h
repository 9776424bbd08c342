#ifndef TARQ_TEST_SCRIPTED_SERVER_H
#define TARQ_TEST_SCRIPTED_SERVER_H

#include "server_process.h"
#include "test_support.h"

#include <string>

// tests/servers/scripted_server.py on 127.0.0.1 for the life of the object,
// answering as the scenario (JSON, see the script's head) says, and recording
// every request's bytes.
class scripted_server {
public:
    explicit scripted_server(const std::string& scenario_json);

    bool running() const { return server_.running(); }
    int port() const { return server_.port(); }

    // The bytes of the k-th request (from 1) exactly as received up to the
    // end of its head, and the number of requests recorded so far.
    std::string request(int k) const;
    int request_count() const;

private:
    temp_dir dir_;
    server_process server_;
};

#endif
