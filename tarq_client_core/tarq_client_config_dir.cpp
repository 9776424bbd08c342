#include "tarq_client_config_dir.h"

#include "buffer.h"
#include "tarq_core.h"
#include "tarq_notify.h"

#include <cerrno>
#include <cstdlib>

// Never released: a replaced path stays allocated, so a pointer handed out
// earlier keeps reading it.
static const char* tarq_client_config_directory_path = nullptr;

static void report(const char* message, int bits)
{
    library_code_notify(message, bits, module_config_dir);
}

// Whoever may change a directory on the way to a candidate (or the working
// directory's way, for the relative ones) could make or swap the directory
// it leads to, or plant a link or a file in it; they would then choose the
// client builds the launcher starts and what it writes where.  So each
// candidate is followed one directory at a time through descriptors, each
// judged before anything is made in it, and made (when missing) only where
// its way is out of other users' reach.
int tarq_client_verify_config_directory_path(const char* path)
{
    Buffer message;
    message.print("Checking config directory: ");
    message.print(path);
    int ok = tarq_create_and_check_private_directory(path);
    if (!ok)
        message.print(" [FAIL]");
    report(message.data, notify_info);
    return ok;
}

int tarq_client_set_up_config_directory(const char* base_name)
{
    if (!base_name)
        return 0;
    if (tarq_client_config_directory_path) {
        report("Error in tarq_client_set_up_config_directory(), attempt to change config directory path after "
               "initial configuration.",
               notify_usage_error);
        Buffer message;
        message.print("Old path '");
        message.print(tarq_client_config_directory_path);
        message.print("', new base name '");
        message.print(base_name);
        message.print("'");
        report(message.data, notify_info);
    }
    const char* home = getenv("HOME");
    if (!home) {
        report("Error in tarq_client_set_up_config_directory(), unable to fetch home directory - please set HOME "
               "environment variable and restart.",
               notify_usage_error);
        return 0;
    }
    const char* const prefixes[][2] = {
        {home, "/Library/"},
        {".", ""},
        {shared_temp_directory, ""},
        {"", ""},
    };
    for (const auto& prefix : prefixes) {
        Buffer candidate;
        candidate.print(prefix[0]);
        candidate.print(prefix[1]);
        candidate.print(base_name);
        if (!tarq_client_verify_config_directory_path(candidate.data))
            continue;
        tarq_client_config_directory_path = tarq_string_dup(candidate.data);
        Buffer message;
        message.print("tarq_client_set_up_config_directory() - got final config directory '");
        message.print(tarq_client_config_directory_path);
        message.print("'");
        report(message.data, notify_info);
        return 1;
    }
    report("tarq_client_set_up_config_directory() - Giving up.  Cannot create config directory.",
           notify_data_error);
    return 0;
}

const char* tarq_client_get_config_directory_path()
{
    return tarq_client_config_directory_path;
}

int tarq_client_cd_to_config_directory()
{
    if (!tarq_client_config_directory_path)
        return 0;
    if (tarq_chdir(tarq_client_config_directory_path) >= 0)
        return 1;
    switch (errno) {
    case EACCES:
        report("Error in tarq_client_cd_to_config_directory(), failed due to access permissions.", notify_usage_error);
        break;
    case ENOTDIR:
        report("Error in tarq_client_cd_to_config_directory(), target path is not a directory.", notify_usage_error);
        break;
    case ENOENT:
        report("Error in tarq_client_cd_to_config_directory(), target path does not exist.", notify_usage_error);
        break;
    default:
        break;
    }
    return 0;
}
