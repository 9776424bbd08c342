#include "tarq_gui_app.h"

#include "tarq_client_debug_log.h"
#include "tarq_ssl.h"

#include <wx/init.h>

#include <csignal>

wxIconBundle tarq_gui_app::global_frame_icons;
int tarq_gui_app::global_frame_icons_built = 0;

int tarq_gui_app::tarq_gui_app_run(const char* program_name)
{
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
