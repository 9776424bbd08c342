#include "tarq_fork_exec_utils.h"

#include "buffer.h"
#include "tarq_core.h"
#include "tarq_notify.h"
#include "tarq_signal_safe_logfile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int tarq_core_system_libc_call_in_progress = 0;

// "<what>.  Return code %d, error code %d. Filename: <path>", cut to the
// Buffer like every composite report.
static void report_call_failure(const char* what, int result, int error, const char* path)
{
    char codes[80];
    snprintf(codes, sizeof codes, ".  Return code %d, error code %d.", result, error);
    Buffer message;
    message.print(what);
    message.print(codes);
    message.print(" Filename: ");
    message.print(path);
    library_code_notify(message.data, notify_error, module_core);
}

static void report_with_path(const char* head, const char* path, const char* tail, int bits)
{
    Buffer message;
    message.print(head);
    message.print(path);
    message.print(tail);
    library_code_notify(message.data, bits, module_core);
}

// How a start opens its image: never through a link at its name, and
// O_NONBLOCK, so that a FIFO there cannot hold the open.
static constexpr int image_open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The image a start runs, `fd` as its open gave it (-1 with errno set): a
// regular file as its descriptor shows, and made executable through that
// descriptor; so the file checked, the file whose mode changes and the file
// started are one, whatever is swapped in at the name meanwhile.  Owner
// read, write and execute only: a downloaded build is the player's own file
// and nobody else needs to run it.  A file that someone besides the player
// (and root) may have written is not started: a member of the player's
// group could have put their program in it, and the mode change would
// only hide that.  -1 after a report.
static int check_image(int fd, const char* path, const char* who)
{
    int open_error = errno;
    Buffer failure;
    failure.print("Error in ");
    failure.print(who);
    if (fd < 0) {
        failure.print("(), open failed");
        report_call_failure(failure.data, fd, open_error, path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure.print("(), not a regular file. Filename: ");
        failure.print(path);
        library_code_notify(failure.data, notify_error, module_core);
        close(fd);
        return -1;
    }
    if (!tarq_stat_out_of_others_reach(&st)) {
        char details[96];
        snprintf(details, sizeof details, "(), others may change the image.  Owner %ld, mode %04o. Filename: ",
                 (long)st.st_uid, (unsigned)(st.st_mode & 07777));
        failure.print(details);
        failure.print(path);
        library_code_notify(failure.data, notify_error, module_core);
        close(fd);
        return -1;
    }
    int result = fchmod(fd, S_IRWXU);
    if (result < 0) {
        failure.print("(), chmod failed");
        report_call_failure(failure.data, result, errno, path);
        close(fd);
        return -1;
    }
    return fd;
}

static int open_image(const char* path, const char* who)
{
    // A NULL path fails as the kernel would fail it: open is declared
    // nonnull, so it must never be handed one.
    int fd = -1;
    if (path)
        fd = open(path, image_open_flags);
    else
        errno = EFAULT;
    return check_image(fd, path, who);
}

// Runs the image open on `fd` in place of the process.  The kernel hands a
// script's interpreter the image as /dev/fd/N, which a close-on-exec
// descriptor would no longer name, and refuses such a start with ENOENT;
// only then is the descriptor left open across the exec, so that a program
// does not inherit it.  Returns only on failure, with errno set.
static int exec_image(int fd, char** argv)
{
    fexecve(fd, argv, environ);
    if (errno != ENOENT || fcntl(fd, F_SETFD, 0) != 0)
        return -1;
    return fexecve(fd, argv, environ);
}

// Starts the image open on `fd` (after check_image) in place of the
// process; returns only on failure, after reporting.
static void boot_image(int fd, const char* path, char** argv)
{
    if (fd < 0)
        return;
    report_with_path("tarq_boot_exec() - trying to boot image '", path, "'", notify_info);
    // A boot that works is a way out, as an exit is: what the logs left out
    // is told now, and whatever stdio still holds would vanish with the
    // process image.
    tarq_signal_safe_logfile::tell_left_out_of_every_log_before_exec();
    fflush(nullptr);
    int result = exec_image(fd, argv);
    int error = errno;
    close(fd);
    report_call_failure("Error in tarq_boot_exec(), exec failed", result, error, path);
    fflush(nullptr);
}

void tarq_boot_exec(const char* path, char** argv)
{
    boot_image(open_image(path, "tarq_boot_exec"), path, argv);
}

void tarq_boot_exec_beneath(const tarq_private_directory& directory, const char* name, const char* path,
                            char** argv)
{
    int fd = directory.open_file(name, image_open_flags, 0);
    boot_image(check_image(fd, path, "tarq_boot_exec"), path, argv);
}

// The child of a threaded process may only make async-signal-safe calls
// until it execs: another thread may have held the allocator's or stdio's
// lock at the fork.  So the child reports an exec failure by writing its
// errno into a close-on-exec pipe and leaves with _exit; the parent, which
// learns of a successful exec from the pipe closing, makes the report.
static int open_exec_status_pipe(int fds[2])
{
#ifdef __linux__
    return pipe2(fds, O_CLOEXEC);
#else
    if (pipe(fds) < 0)
        return -1;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
#endif
}

int tarq_fork_exec(const char* path, char** argv)
{
    int image = open_image(path, "tarq_fork_exec");
    if (image < 0)
        return 0;
    report_with_path("tarq_fork_exec() - trying to run image '", path, "'", notify_info);
    fflush(nullptr);

    // Without the pipe the child still starts; only an exec failure would
    // then go unreported.
    int status_pipe[2] = {-1, -1};
    if (open_exec_status_pipe(status_pipe) < 0)
        status_pipe[0] = status_pipe[1] = -1;

    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        if (status_pipe[0] >= 0) {
            close(status_pipe[0]);
            close(status_pipe[1]);
        }
        close(image);
        report_call_failure("Error in tarq_fork_exec(), fork failed", static_cast<int>(pid), error, path);
        fflush(nullptr);
        return 0;
    }
    if (pid == 0) {
        setsid();
        exec_image(image, argv);
        int error = errno;
        if (status_pipe[1] >= 0) {
            ssize_t ignored = write(status_pipe[1], &error, sizeof error);
            (void)ignored;
        }
        _exit(1);
    }

    close(image);
    if (status_pipe[0] >= 0) {
        close(status_pipe[1]);
        int child_error = 0;
        ssize_t got;
        do
            got = read(status_pipe[0], &child_error, sizeof child_error);
        while (got < 0 && errno == EINTR);
        close(status_pipe[0]);
        if (got == static_cast<ssize_t>(sizeof child_error)) {
            report_call_failure("Error in tarq_fork_exec(), exec failed", -1, child_error, path);
            // The child is about to leave; collect it rather than leave a zombie.
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    return 1;
}

int tarq_http_fork(const char* url)
{
    if (!url)
        return 0;
    char* args[] = {const_cast<char*>(tarq_url_opener_program), const_cast<char*>(url), nullptr};
    tarq_core_system_libc_call_in_progress = 1;
    pid_t pid;
    int error = posix_spawnp(&pid, tarq_url_opener_program, nullptr, nullptr, args, environ);
    int status = 0;
    pid_t waited = -1;
    if (error == 0) {
        do
            waited = waitpid(pid, &status, 0);
        while (waited < 0 && errno == EINTR);
        error = waited < 0 ? errno : 0;
    }
    tarq_core_system_libc_call_in_progress = 0;

    if (error == 0)
        return WIFSIGNALED(status) ? 0 : 1;
    // Someone else collected the opener's status (SIGCHLD ignored): it ran.
    if (waited < 0 && error == ECHILD)
        return 1;
    char message[80];
    snprintf(message, sizeof message, "tarq_http_fork() failed with errno %d.", error);
    library_code_notify(message, notify_error, module_core);
    return 0;
}

int tarq_is_boot_file_bad(const char* path)
{
    // O_NONBLOCK: a FIFO in the build's place must not hold the caller
    // until a writer comes; it is refused below like any non-regular file.
    int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        report_with_path("tarq_is_boot_file_bad() - cannot open image file '", path, "'.", notify_info);
        return 1;
    }
    // The size comes from the file's type and length, never from a seek to
    // the end: a directory opens too and seeks to a huge position.
    struct stat st;
    int known = fstat(fd, &st) == 0;
    close(fd);
    if (!known || !S_ISREG(st.st_mode)) {
        report_with_path("tarq_is_boot_file_bad() - image '", path, "' is not a regular file.", notify_error);
        return 1;
    }
    if (st.st_size >= tarq_boot_file_min_bytes)
        return 0;
    report_with_path("tarq_is_boot_file_bad() - image '", path, "' is too small to be valid.", notify_error);
    return 1;
}
