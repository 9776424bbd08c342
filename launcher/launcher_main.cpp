// The program's entry.  The toolkit's start-up takes its own options
// (--display, --name, --class, --gtk-module, ...) out of the command line it
// is given, and the switch check would never see them: the launcher keeps
// the command line it was started with for that check, and the toolkit gets
// a fixed program name alone (it finds the display through DISPLAY), never
// argv[0], which holds whatever the caller put there.

#include "client_common.h"
#include "launcher_mw.h"
#include "tarq_gui_app.h"

wxIMPLEMENT_APP_NO_MAIN(tarq_gui_app);

int main(int argc, char** argv)
{
    wxDISABLE_DEBUG_SUPPORT();
    launcher_keep_command_line(argc, argv);
    launcher_start_toolkit_without_gl();
    return tarq_gui_app::tarq_gui_app_run(launcher_toolkit_program_name);
}
