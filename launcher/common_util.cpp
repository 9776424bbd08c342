// The hooks through which the libraries report and make heap strings.

#include "tarq_notify.h"

#include "tarq_client_debug_log.h"

#include <algorithm>
#include <climits>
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
    if (!message)
        message = "(null)";
    // The message is shown as outside text (it may quote a server's words or
    // a name), so a line feed in it does not end its line; but a message that
    // ends in one (the XML writer's) ends its line there, and then in a blank
    // one, as it always has.
    size_t length = strlen(message);
    bool own_line_end = length > 0 && message[length - 1] == '\n';
    int kept = (int)std::min(length - own_line_end, (size_t)INT_MAX);
    tarq_client_debug_log_function(own_line_end ? "%.*s\n\n" : "%.*s\n", kept, message);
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
