/*
 * Tests the sleep call, thread creation and the thread blocker. The sleep must return 0 after the
 * full time, and -1 for a negative time or when a signal cuts it short. tarq_thread_create must
 * run the given function on a detached thread and return 1, or return 0 and log an error when
 * there is no function. The blocker counts unblocks, so waits that come after them return at once.
 * Log lines are compared exactly through log_capture.
 */
#include "tarq_system.h"
#include "tarq_thread.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/time.h>

namespace {

using clock_type = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock during a test cannot shorten or stretch the
// measured time.
long elapsed_ms(clock_type::time_point since)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count();
}

TEST(SleepMs, SleepsTheTimeOrReportsTheCut)
{
    EXPECT_EQ(tarq_sleep_ms(0), 0);
    EXPECT_EQ(tarq_sleep_ms(-5), -1);
    auto start = clock_type::now();
    // 1010 ms is 1 s plus 10 ms, so both the seconds part and the millisecond part of the request
    // must be honoured for the elapsed check below to pass.
    EXPECT_EQ(tarq_sleep_ms(1010), 0); // whole seconds and milliseconds both count
    EXPECT_GE(elapsed_ms(start), 1010);
}

void on_alarm(int) {}

TEST(SleepMs, SignalCutsTheSleepShort)
{
    struct sigaction action = {}, saved;
    // sa_flags stays zero from the value-initialisation above, so SA_RESTART is not set.
    action.sa_handler = on_alarm; // no SA_RESTART: the sleep is interrupted
    sigaction(SIGALRM, &action, &saved);
    struct itimerval timer = {};
    // A 20 ms one-shot timer: it_interval stays zero, so SIGALRM fires only once.
    timer.it_value.tv_usec = 20000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    auto start = clock_type::now();
    EXPECT_EQ(tarq_sleep_ms(60000), -1);
    EXPECT_LT(elapsed_ms(start), 60000);
    // Restores the previous SIGALRM disposition so that later tests in the process are not
    // affected by the empty handler.
    sigaction(SIGALRM, &saved, nullptr);
}

struct thread_report {
    std::atomic<int> runs{0};
    // Starts at -1, meaning no thread has reported yet; report_and_return stores 1 or 0.
    std::atomic<int> detached{-1};
    tarq_thread_blocker done;
};

int report_and_return(void* arg)
{
    thread_report* r = static_cast<thread_report*>(arg);
    pthread_attr_t attr;
    int state = -1;
    // pthread_getattr_np is a GNU extension; if it fails, state stays -1 and detached is stored as
    // 0.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getdetachstate(&attr, &state);
        pthread_attr_destroy(&attr);
    }
    r->detached = state == PTHREAD_CREATE_DETACHED;
    r->runs++;
    // Unblocks last, after both counters are written, so the waiting test never reads a report
    // that is only half done.
    r->done.unblock_thread();
    return 7; // ignored
}

TEST(ThreadCreate, RunsTheFunctionOnADetachedThread)
{
    thread_report report;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(tarq_thread_create("executable updater", report_and_return, &report), 1);
    // One wait for each thread, because the blocker counts every unblock_thread call.
    for (int i = 0; i < 3; ++i)
        report.done.block_wait();
    EXPECT_EQ(report.runs, 3);
    EXPECT_EQ(report.detached, 1);
}

TEST(ThreadCreate, NoFunctionStartsNothing)
{
    log_capture capture(1);
    EXPECT_EQ(tarq_thread_create("none", nullptr, nullptr), 0);
    EXPECT_EQ(capture.text(), "Error in tarq_thread_create(), thread create failed?\n");
}

struct late_unblock {
    tarq_thread_blocker* blocker;
    std::atomic<int> unblocked{0};
};

int unblock_later(void* arg)
{
    late_unblock* l = static_cast<late_unblock*>(arg);
    // The delay makes it likely that the test thread is already inside block_wait, so the wait has
    // to sleep rather than consume an earlier unblock.
    tarq_sleep_ms(50);
    l->unblocked = 1;
    l->blocker->unblock_thread();
    return 0;
}

// Unblocks given before the waits are kept; a wait beyond them sleeps until
// the next unblock.
TEST(ThreadBlocker, CountsUnblocks)
{
    tarq_thread_blocker blocker;
    EXPECT_EQ(blocker.unblock_thread(), 0);
    EXPECT_EQ(blocker.unblock_thread(), 0);
    EXPECT_EQ(blocker.block_wait(), 0);
    EXPECT_EQ(blocker.block_wait(), 0);
    // Two unblocks taken by two waits bring the counter back to zero.
    EXPECT_EQ(blocker.unblock_counter, 0);

    late_unblock later;
    later.blocker = &blocker;
    ASSERT_EQ(tarq_thread_create("unblocker", unblock_later, &later), 1);
    EXPECT_EQ(blocker.block_wait(), 0);
    EXPECT_EQ(later.unblocked, 1);
}

TEST(ThreadBlocker, DestroyedWithPendingUnblocksReports)
{
    log_capture capture(1);
    {
        tarq_thread_blocker blocker;
        blocker.unblock_thread();
    }
    {
        tarq_thread_blocker quiet;
    }
    // Only the blocker that is destroyed with one unblock still pending writes to the log; the
    // quiet one adds nothing.
    EXPECT_EQ(capture.text(), "Error in ~tarq_thread_blocker(), unblock counter was nonzero on destruct?\n");
}

} // namespace
