#ifndef TARQ_SYSTEM_H
#define TARQ_SYSTEM_H

// Sleeps ms milliseconds: 0 after the full time, -1 when a signal cut the
// sleep short (the rest is not slept) or for a negative time.
int tarq_sleep_ms(int ms);

// Ends the process with the status after flushing stdio, without running
// static destructors or atexit handlers: another thread may still be using
// the objects they would destroy.  Every log that left texts out says how
// many first.
[[noreturn]] void tarq_exit_process(int status);

#endif
