#include "tarq_gui_app.h"

#include "tarq_client_debug_log.h"
#include "tarq_ssl.h"

#include <glib.h>
#include <wx/init.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

wxIconBundle tarq_gui_app::global_frame_icons;
int tarq_gui_app::global_frame_icons_built = 0;

namespace {

// One line of toolkit output, made in a fixed array: the program's own words
// as they are, what a message brings in as the log shows outside text.  A
// line too long is cut, and keeps its line feed.
class toolkit_line {
public:
    void own(const char* text)
    {
        size_t length = strnlen(text, text_room());
        memcpy(data + used, text, length);
        used += length;
    }

    void shown(const char* text, size_t length)
    {
        used += tarq_client_debug_log_show(text, length, data + used, text_room() + 1);
    }

    void write_to(int fd)
    {
        data[used++] = '\n';
        // One write: the line reaches the terminal whole, never in pieces
        // between another thread's.
        ssize_t ignored = ::write(fd, data, used);
        (void)ignored;
    }

private:
    // Room for the line feed is kept out of what the text may fill.
    size_t text_room() const { return sizeof data - 1 - used; }

    char data[tarq_gui_toolkit_line_bytes];
    size_t used = 0;
};

// A text field of a structured message: NUL-terminated, or of the given
// length.
std::string field_text(const GLogField& field)
{
    const char* value = static_cast<const char*>(field.value);
    if (!value)
        return std::string();
    return field.length < 0 ? std::string(value) : std::string(value, static_cast<size_t>(field.length));
}

const char* level_word(GLogLevelFlags level)
{
    if (level & G_LOG_LEVEL_ERROR)
        return "ERROR";
    if (level & G_LOG_LEVEL_CRITICAL)
        return "CRITICAL";
    if (level & G_LOG_LEVEL_WARNING)
        return "WARNING";
    if (level & G_LOG_LEVEL_MESSAGE)
        return "Message";
    if (level & G_LOG_LEVEL_INFO)
        return "INFO";
    return "DEBUG";
}

// GLib's structured logging, which its old g_log API (g_warning, g_message,
// ... through g_log_default_handler) ends in too.  The line reads as GLib's
// own writer prints it, without the time:
//     "(<program>:<pid>): <domain>-<LEVEL> **: <message>"
// Always handled: an unhandled message would go to GLib's fallback writer,
// which prints it as it is.
GLogWriterOutput write_escaped_log_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    const GLogField* domain = nullptr;
    const GLogField* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = &fields[i];
        else if (strcmp(fields[i].key, "MESSAGE") == 0)
            message = &fields[i];
    }
    // The domain by name, for GLib's test of G_MESSAGES_DEBUG.
    std::string domain_name = domain ? field_text(*domain) : std::string();
    if (g_log_writer_default_would_drop(level, domain ? domain_name.c_str() : nullptr))
        return G_LOG_WRITER_HANDLED;

    toolkit_line line;
    line.own("(");
    const char* program = g_get_prgname();
    if (program)
        line.shown(program, strlen(program));
    else
        line.own("process");
    line.own(":");
    line.own(std::to_string(getpid()).c_str());
    line.own("): ");
    if (domain) {
        line.shown(domain_name.data(), domain_name.size());
        line.own("-");
    }
    line.own(level_word(level));
    line.own(" **: ");
    if (message) {
        std::string text = field_text(*message);
        line.shown(text.data(), text.size());
    }
    line.write_to(STDERR_FILENO);
    return G_LOG_WRITER_HANDLED;
}

// g_print and g_printerr: the text of one call is one line; its own final
// line feed ends that line.
void write_escaped_text(int fd, const gchar* text)
{
    size_t length = text ? strlen(text) : 0;
    if (length == 0)
        return;
    if (text[length - 1] == '\n')
        --length;
    toolkit_line line;
    line.shown(text, length);
    line.write_to(fd);
}

void print_escaped(const gchar* text)
{
    write_escaped_text(STDOUT_FILENO, text);
}

void printerr_escaped(const gchar* text)
{
    write_escaped_text(STDERR_FILENO, text);
}

} // namespace

void tarq_gui_app::tarq_gui_app_escape_toolkit_output()
{
    // A second g_log_set_writer_func ends the process.
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_log_set_writer_func(write_escaped_log_message, nullptr, nullptr);
        g_set_print_handler(print_escaped);
        g_set_printerr_handler(printerr_escaped);
    });
}

int tarq_gui_app::tarq_gui_app_run(const char* program_name)
{
    tarq_gui_app_escape_toolkit_output();
    // The toolkit may keep argv and take its own options out of it, so it
    // gets an array of its own.
    static char* toolkit_argv[2];
    toolkit_argv[0] = const_cast<char*>(program_name);
    toolkit_argv[1] = nullptr;
    int toolkit_argc = 1;
    return wxEntry(toolkit_argc, toolkit_argv);
}

int tarq_gui_app::tarq_gui_app_network_startup()
{
    signal(SIGPIPE, SIG_IGN);
    if (tarq_ssl_startup())
        return 1;
    if (tarq_client_debug_log_level >= debug_level_errors)
        tarq_client_debug_log_function("Boot failed, SSL startup is broken.\n");
    return 0;
}

wxIconBundle* tarq_gui_app::tarq_gui_app_get_frame_icon_bundle()
{
    return global_frame_icons_built ? &global_frame_icons : nullptr;
}

void tarq_gui_app::tarq_gui_app_set_frame_icon(const wxIcon& icon)
{
    global_frame_icons.AddIcon(icon);
    global_frame_icons_built = 1;
}
