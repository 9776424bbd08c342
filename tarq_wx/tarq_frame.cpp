#include "tarq_frame.h"

#include "tarq_gui_app.h"

// The toolkit creates the frame under its bare title; the name is changed
// only once the frame exists.
tarq_frame::tarq_frame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxFrame(parent, id, title, pos, size, style, title)
{
    SetName(wxString("tarq frame ") + title);
    if (wxIconBundle* icons = tarq_gui_app::tarq_gui_app_get_frame_icon_bundle())
        SetIcons(*icons);
}

tarq_frame::~tarq_frame() = default;
