#include "tarq_directory_case.h"

#include "buffer.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

static std::atomic<unsigned> probe_count{0};

int tarq_directory_ignores_case(const char* directory)
{
    for (int attempt = 0; attempt < directory_case_probe_attempts; ++attempt) {
        char name[64];
        snprintf(name, sizeof name, "%s-%ld-%u", directory_case_probe_prefix, (long)getpid(), probe_count++);
        Buffer lower;
        Buffer upper;
        for (Buffer* path : { &lower, &upper }) {
            if (directory && directory[0]) {
                path->print(directory);
                path->print("/");
            }
        }
        lower.print(name);
        for (const char* p = name; *p; ++p)
            upper.print_char((char)toupper((unsigned char)*p));
        if (lower.length >= buffer_max_chars || upper.length >= buffer_max_chars)
            return directory_case_unknown;
        // O_EXCL: never a file that was there before, and never through a
        // link planted under the name.
        int fd = open(lower.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return directory_case_unknown;
        }
        close(fd);
        struct stat info;
        int found = lstat(upper.data, &info) == 0;
        int looked_up = found || errno == ENOENT;
        unlink(lower.data);
        if (!looked_up)
            return directory_case_unknown;
        return found ? directory_case_ignored : directory_case_counts;
    }
    return directory_case_unknown;
}
