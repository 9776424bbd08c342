// The hooks through which the libraries report and make heap strings.

#include "tarq_notify.h"

#include "tarq_client_debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Despite its name a disable flag: non-zero drops every message.
static unsigned char library_notify_enabled = 0;
static int notify_warning_exclude_mask = 0;

void library_code_notify(const char* message, int bits, int /*module_code*/)
{
    if (library_notify_enabled)
        return;
    int shown = bits & ~notify_warning_exclude_mask;
    if (shown == 0)
        return;
    int needed = (shown & notify_info) ? debug_level_verbose : debug_level_errors;
    if (tarq_client_debug_log_level < needed)
        return;
    // "%s" of a null pointer is undefined; the log shows it as the Buffer does.
    tarq_client_debug_log_function("%s\n", message ? message : "(null)");
}

void enable_library_code_notify()
{
    library_notify_enabled = 0;
}

void disable_library_code_notify()
{
    library_notify_enabled = 1;
}

void set_library_code_notify_exclude_mask(int mask)
{
    notify_warning_exclude_mask = mask;
}

char* tarq_string_dup(const char* text)
{
    return text ? strdup(text) : nullptr;
}

void tarq_string_free(const char** slot)
{
    if (slot && *slot) {
        free(const_cast<char*>(*slot));
        *slot = nullptr;
    }
}

void sfree(const char** slot)
{
    tarq_string_free(slot);
}

// Called by the extra_desc list reader after it reported an invalid tag;
// the launcher has nothing to add.
void post_file_load_anomaly() {}

void hexdump_data(const char* data, int count)
{
    for (int i = 0; i < count; ++i) {
        signed char c = static_cast<signed char>(data[i]);
        if (c != '\n' && (c < 32 || c == 127))
            c = '.';
        if (tarq_client_debug_log_level >= debug_level_diagnostics)
            tarq_client_debug_log_function("%c", c);
    }
    fflush(nullptr);
}
