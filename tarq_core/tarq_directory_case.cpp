/*
 * Asks the file system itself whether a directory ignores letter case, by making a probe file with
 * a lower-case name and looking it up in capitals.
 */
#include "tarq_directory_case.h"

#include "tarq_core.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int tarq_directory_ignores_case(int directory)
{
    tarq_probe_file probe(directory, directory_case_probe_prefix);
    if (!probe.made())
        return directory_case_unknown;
    std::string upper = probe.name();
    for (char& c : upper)
        c = (char)toupper((unsigned char)c);
    struct stat info;
    // Finding the capitalised spelling means the lookup ignored case.
    if (fstatat(directory, upper.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return directory_case_ignored;
    // ENOENT shows case counts; any other error leaves the answer unknown.
    return errno == ENOENT ? directory_case_counts : directory_case_unknown;
}

int tarq_private_directory::ignores_case() const
{
    return descriptor >= 0 ? tarq_directory_ignores_case(descriptor) : directory_case_unknown;
}
