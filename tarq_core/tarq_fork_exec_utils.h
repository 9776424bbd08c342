#ifndef TARQ_FORK_EXEC_UTILS_H
#define TARQ_FORK_EXEC_UTILS_H

class tarq_private_directory;

// Starting other programs.  argv is a NULL-terminated array whose first
// element the caller chooses.

// The desktop's document opener that tarq_http_fork starts, chosen at build
// time and looked up in PATH.
#ifdef __APPLE__
constexpr const char* tarq_url_opener_program = "open";
#else
constexpr const char* tarq_url_opener_program = "xdg-open";
#endif

// An image file shorter than this cannot be a program.
constexpr long tarq_boot_file_min_bytes = 100;

// 1 while tarq_http_fork waits for the opener, 0 otherwise.
extern int tarq_core_system_libc_call_in_progress;

// Makes the file executable for its owner (mode 0700) and replaces the
// running process with it.  Only a regular file is started, never through
// a symbolic link at its name, and only one that no one but the effective
// user and root may change (its owner is one of them, and neither its
// group nor others may write it; else "Error in tarq_boot_exec(), others
// may change the image.  Owner <uid>, mode <mode>. Filename: <path>"): it
// is opened once, checked, changed and started through that one
// descriptor.  Returns only when that failed, after reporting.
void tarq_boot_exec(const char* path, char** argv);
// The same for the file `name` beneath a directory out of other users'
// reach, opened as tarq_private_directory::open_file opens it: no link is
// followed at any component of the name either.  `path` is how the reports name the file.
void tarq_boot_exec_beneath(const tarq_private_directory& directory, const char* name, const char* path,
                            char** argv);

// Starts the file beside the caller in a new session, opened, checked and
// changed as tarq_boot_exec does.  1 when the child was started (an exec
// failure in the child is reported by the caller's side and still counts as
// started), 0 when the open, the check, the mode change or the fork failed.
int tarq_fork_exec(const char* path, char** argv);

// Opens the URL with the desktop's opener, the URL passed as one argument
// (no shell sees it).  1 when the opener ran and ended by itself, whatever
// its exit status; 0 when it could not be started or was killed by a
// signal.
int tarq_http_fork(const char* url);

// 1 when the image file cannot be opened, is not a regular file or is
// shorter than tarq_boot_file_min_bytes, 0 otherwise.
int tarq_is_boot_file_bad(const char* path);

#endif
