#ifndef TARQ_THREAD_H
#define TARQ_THREAD_H

#include <pthread.h>

// Starts a detached thread running fn(arg); 1 when it was started.  Nobody
// joins it and the process does not wait for it at exit.  The name is not
// applied to the thread; fn's result is ignored.
int tarq_thread_create(const char* name, int (*fn)(void*), void* arg);
// The start routine: runs the package's function, then frees the package.
void* tarq_thread_linkage_function(void* package);

// A counting wake-up: an unblock given before the wait is not lost.
class tarq_thread_blocker {
public:
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int unblock_counter;

    tarq_thread_blocker();
    ~tarq_thread_blocker();
    tarq_thread_blocker(const tarq_thread_blocker&) = delete;
    tarq_thread_blocker& operator=(const tarq_thread_blocker&) = delete;

    // Both return the result of the final mutex unlock.
    int unblock_thread();
    int block_wait();
};

// One lock file per process that keeps other processes out (not other
// threads: lockf locks belong to the process).  1 when obtained; while it
// is held, a further get keeps it and returns 1.
int tarq_get_program_run_lock(const char* lock_file_name);
// Releases the run lock when it is held; otherwise nothing.
void tarq_release_program_run_lock();

#endif
