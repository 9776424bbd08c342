#ifndef TARQ_FRAME_H
#define TARQ_FRAME_H

#include <wx/frame.h>

// The top-level window class of the system's frames.  A frame is named
// "tarq frame " followed by its title, and takes the application's shared
// icons when there are any at its construction.  A style without caption,
// border or boxes gives a borderless window of exactly the size asked for,
// under any window manager.
class tarq_frame : public wxFrame {
public:
    tarq_frame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style);
    ~tarq_frame() override;
};

#endif
