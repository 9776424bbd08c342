#ifndef TARQ_CLIENT_CONFIG_DIR_H
#define TARQ_CLIENT_CONFIG_DIR_H

// The process's per-user configuration directory: the first writeable of
// HOME + "/Library/" + name, "." + name, "/tmp/" + name and name (the two
// relative ones in the working directory).  Set up once on the main thread
// before other threads exist; only read afterwards.

// The directory of the third candidate.  Like every directory that all
// users may write, it is passed through only as
// tarq_open_directory_out_of_others_reach allows, whichever candidate's
// lookup passes through it.
constexpr const char* shared_temp_directory = "/tmp/";

// 1 when a directory was chosen and stored.  A repeated set-up is reported
// and runs in full; a pointer handed out before stays valid.
int tarq_client_set_up_config_directory(const char* base_name);
// NULL before a successful set-up.
const char* tarq_client_get_config_directory_path();
// The test applied to each candidate: tarq_create_and_check_private_directory,
// which makes it only where no other user can change its way and proves it
// out of their reach and writeable.
int tarq_client_verify_config_directory_path(const char* path);
int tarq_client_cd_to_config_directory();

#endif
