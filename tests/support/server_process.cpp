/*
 * Runs a test server script under Python as a child process. The constructor forks and execs the
 * script with pipes on its standard input and output, and learns the port from its "port N" line.
 * It keeps the child's id and the write end of the input pipe. stop() runs on a failed start and
 * in the destructor: it closes that pipe, sends SIGTERM, and sends SIGKILL after the stop timeout.
 */
#include "server_process.h"
#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Time a server may take to come up (nginx, or the Python interpreter, on a
// loaded machine) and to go down before it is killed.
constexpr int server_start_timeout_ms = patient_ms(20000);
constexpr int server_stop_timeout_ms = patient_ms(10000);

std::string test_servers_dir()
{
    return TARQ_TEST_SERVERS_DIR;
}

static const char* python_interpreter()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Reads the "port N" line, or gives 0 when the child ends or stays silent.
static int read_port_line(int fd)
{
    std::string line;
    int waited_ms = 0;
    // waited_ms grows only on empty polls, in 100 ms steps, so a child that writes slowly can
    // stretch the wait. A read of 0 means the child closed its output, which gives 0.
    while (waited_ms < server_start_timeout_ms) {
        pollfd p = { fd, POLLIN, 0 };
        int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            return 0;
        if (ready <= 0) {
            waited_ms += 100;
            continue;
        }
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got <= 0)
            return 0;
        if (c == '\n')
            break;
        line += c;
    }
    int port = 0;
    // A line without "port " and a number gives 0; this includes a line cut off by the timeout.
    if (sscanf(line.c_str(), "port %d", &port) != 1)
        return 0;
    return port;
}

server_process::server_process(const std::string& script, const std::vector<std::string>& args)
{
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        return;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return;
    }
    std::string path = test_servers_dir() + "/" + script;
    std::vector<std::string> words = { python_interpreter(), path, "--exit-on-stdin-eof" };
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    pid_t pid = fork();
    // dup2 gives the child the pipe ends as descriptors 0 and 1 without the close-on-exec flag,
    // while the pipe2 originals close at exec. The child exits with status 127 if the exec fails.
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops the child's ends, so the output pipe reads end of file once the child
    // exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (pid < 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        return;
    }
    pid_ = pid;
    stdin_fd_ = in_pipe[1];
    port_ = read_port_line(out_pipe[0]);
    close(out_pipe[0]);
    if (!port_) {
        fprintf(stderr, "server_process: %s did not start\n", script.c_str());
        stop();
    }
}

server_process::~server_process()
{
    stop();
}

void server_process::stop()
{
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);
        stdin_fd_ = -1;
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        int waited_ms = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (waited_ms >= server_stop_timeout_ms) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
            waited_ms += 10;
        }
        pid_ = -1;
    }
    port_ = 0;
}
