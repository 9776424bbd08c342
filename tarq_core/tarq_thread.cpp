#include "tarq_thread.h"

#include "tarq_core.h"
#include "tarq_notify.h"

#include <cstdlib>

namespace {

// Made by the creator, owned and freed by the new thread.
struct thread_package {
    int (*fn)(void*);
    void* arg;
};

} // namespace

void* tarq_thread_linkage_function(void* package)
{
    thread_package* p = static_cast<thread_package*>(package);
    p->fn(p->arg);
    free(p);
    return nullptr;
}

int tarq_thread_create(const char* /*name*/, int (*fn)(void*), void* arg)
{
    thread_package* package = fn ? static_cast<thread_package*>(malloc(sizeof(thread_package))) : nullptr;
    int started = 0;
    if (package) {
        package->fn = fn;
        package->arg = arg;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            pthread_t thread;
            started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                      pthread_create(&thread, &attr, tarq_thread_linkage_function, package) == 0;
            pthread_attr_destroy(&attr);
        }
    }
    if (!started) {
        library_code_notify("Error in tarq_thread_create(), thread create failed?", notify_alloc_fail,
                            module_threads);
        free(package);
    }
    return started;
}

tarq_thread_blocker::tarq_thread_blocker() : unblock_counter(0)
{
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&cond, nullptr);
}

tarq_thread_blocker::~tarq_thread_blocker()
{
    if (unblock_counter != 0) {
        // Destroying them is only defined when nobody could still use them.
        library_code_notify("Error in ~tarq_thread_blocker(), unblock counter was nonzero on destruct?",
                            notify_error, module_threads);
        return;
    }
    pthread_mutex_destroy(&mutex);
    pthread_cond_destroy(&cond);
}

int tarq_thread_blocker::unblock_thread()
{
    pthread_mutex_lock(&mutex);
    pthread_cond_signal(&cond);
    ++unblock_counter;
    return pthread_mutex_unlock(&mutex);
}

int tarq_thread_blocker::block_wait()
{
    pthread_mutex_lock(&mutex);
    // The loop also absorbs spurious wake-ups.
    while (unblock_counter < 1)
        pthread_cond_wait(&cond, &mutex);
    --unblock_counter;
    return pthread_mutex_unlock(&mutex);
}

static bool run_lock_held = false;
static int local_run_lock_fd = -1;

int tarq_get_program_run_lock(const char* lock_file_name)
{
    // A second descriptor would leak the first, and taking it on the same
    // file could not replace the first anyway: closing either one drops the
    // process's lock.  The process keeps the lock it holds.
    if (run_lock_held)
        return 1;
    int fd = tarq_try_get_file_lock(lock_file_name);
    if (fd < 0) {
        run_lock_held = false;
        return 0;
    }
    local_run_lock_fd = fd;
    run_lock_held = true;
    return 1;
}

void tarq_release_program_run_lock()
{
    if (!run_lock_held)
        return;
    tarq_release_file_lock(local_run_lock_fd);
    local_run_lock_fd = -1;
    run_lock_held = false;
}
