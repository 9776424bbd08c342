#ifndef TARQ_NOTIFY_H
#define TARQ_NOTIFY_H

// The hooks every application of the libraries supplies (the launcher's in
// common_util): the reporting hook and the heap-string pair.

// Category bits: every report carries exactly one.
enum {
    notify_alloc_fail = 0x001,
    notify_error = 0x002,
    notify_usage_error = 0x004,
    notify_performance = 0x008,
    notify_data_error = 0x010,
    notify_data_warning = 0x020,
    notify_parse_warning = 0x040,
    notify_protocol_warning = 0x080,
    notify_info = 0x100,
};

// Module codes: who reports.  Informational only.
enum {
    module_core = 1,
    module_sockets = 2,
    module_http = 3,
    module_tls = 5,
    module_xml = 6,
    module_threads = 7,
    module_memory_pool = 9,
    module_signal_safe_logfile = 10,
    module_downloader = 11,
    module_updater = 12,
    module_debug_log = 70,
    module_config_dir = 71,
};

void library_code_notify(const char* message, int bits, int module_code);
void enable_library_code_notify();
void disable_library_code_notify();
void set_library_code_notify_exclude_mask(int mask);

// Heap strings owned by library objects: tarq_string_free clears the slot in
// the same step as it frees, so a second call is harmless.
char* tarq_string_dup(const char* text);
void tarq_string_free(const char** slot);
void sfree(const char** slot);

void post_file_load_anomaly();
void hexdump_data(const char* data, int count);

#endif
