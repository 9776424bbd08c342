#ifndef TARQ_TEST_SERVER_PROCESS_H
#define TARQ_TEST_SERVER_PROCESS_H

#include <string>
#include <vector>

// The directory of the test servers (tests/servers in the source tree).
std::string test_servers_dir();

// One of the scripts in tests/servers run as a child process for the life of
// the object.  The script prints "port N" once it accepts connections; it is
// started with --exit-on-stdin-eof and its standard input is a pipe that only
// this process holds, so the server also goes away when the test process dies
// without running the destructor.
class server_process {
public:
    // script: a file name in tests/servers; args: its arguments.
    server_process(const std::string& script, const std::vector<std::string>& args);
    ~server_process();
    server_process(const server_process&) = delete;
    server_process& operator=(const server_process&) = delete;

    // 0 when the server did not come up.
    int port() const { return port_; }
    bool running() const { return port_ > 0; }
    // Stops the server and waits for it; the destructor does it too.
    void stop();

private:
    int pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

#endif
