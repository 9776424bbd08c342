// The toolkit's entry: main hands the command line to the toolkit, which
// creates the one tarq_gui_app and runs its OnInit.

#include "tarq_gui_app.h"

wxIMPLEMENT_APP(tarq_gui_app);
