// The program's entry.  The toolkit's start-up takes its own options
// (--display, --name, --class, --gtk-module, ...) out of the command line it
// is given, and the switch check would never see them: the launcher keeps
// the command line it was started with for that check, and the toolkit gets
// the program name alone (it finds the display through DISPLAY).

#include "launcher_mw.h"
#include "tarq_gui_app.h"

wxIMPLEMENT_APP_NO_MAIN(tarq_gui_app);

int main(int argc, char** argv)
{
    wxDISABLE_DEBUG_SUPPORT();
    launcher_keep_command_line(argc, argv);
    launcher_start_toolkit_without_gl();
    int toolkit_argc = argc > 0 ? 1 : 0;
    char* toolkit_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    return wxEntry(toolkit_argc, toolkit_argv);
}
