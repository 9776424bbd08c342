#include "tarq_directory_case.h"

#include "tarq_core.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int tarq_directory_ignores_case(const char* directory)
{
    int held = AT_FDCWD;
    if (directory && directory[0]) {
        held = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (held < 0)
            return directory_case_unknown;
    }
    int answer = directory_case_unknown;
    {
        tarq_probe_file probe(held, directory_case_probe_prefix);
        if (probe.made()) {
            std::string upper = probe.name();
            for (char& c : upper)
                c = (char)toupper((unsigned char)c);
            struct stat info;
            if (fstatat(held, upper.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                answer = directory_case_ignored;
            else if (errno == ENOENT)
                answer = directory_case_counts;
        }
    }
    if (held != AT_FDCWD)
        close(held);
    return answer;
}
