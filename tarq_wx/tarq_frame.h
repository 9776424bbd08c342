#ifndef TARQ_FRAME_H
#define TARQ_FRAME_H

#include <wx/frame.h>

// The top-level window class of the system's frames.  A frame is named
// "tarq frame " followed by its title, and takes the application's shared
// icons when there are any at its construction.  A style without caption,
// border or boxes gives a borderless window, mapped at once on its first
// show at exactly the size and place asked for (the size limited to the
// display's work area, where that is smaller), under any window manager,
// provided its size is not changed again before then.
class tarq_frame : public wxFrame {
public:
    tarq_frame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style);
    ~tarq_frame() override;

private:
    // A bare frame's whole size is its client area.
    void keep_size_as_client_size();
    // A bare frame goes where the program puts it, as if the user had.
    void ask_for_place_as_user_given();
};

#endif
