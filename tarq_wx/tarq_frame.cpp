#include "tarq_frame.h"

#include "tarq_gui_app.h"

// Everything in a style that asks the window manager for decorations.
static const long frame_decoration_styles = wxCAPTION | wxTINY_CAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU |
                                            wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxBORDER_MASK;

// A frame without caption, border or boxes is a borderless window on the
// specified platform.  On GTK the toolkit still asks the window manager for
// a border around it unless the style says wxBORDER_NONE, and the manager's
// frame then comes out of the frame's size (openbox left 478 x 275 of a
// 480 x 300 splash, metacity 480 x 263).
static long toolkit_frame_style(long style)
{
    return (style & frame_decoration_styles) ? style : style | wxBORDER_NONE;
}

// The toolkit creates the frame under its bare title; the name is changed
// only once the frame exists.
tarq_frame::tarq_frame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxFrame(parent, id, title, pos, size, toolkit_frame_style(style), title)
{
#ifdef __WXGTK__
    // On its first show the toolkit asks the window manager how large its
    // decorations will be, waits for the answer and takes them out of the
    // frame's size.  xfwm4 may answer with a titled window's decorations
    // (5, 5, 29, 5) for one that has none, leaving 470 x 266 of 480 x 300.
    // A frame without decorations has nothing to ask about.
    if (m_gdkDecor == 0)
        m_deferShow = false;
#endif
    SetName(wxString("tarq frame ") + title);
    if (wxIconBundle* icons = tarq_gui_app::tarq_gui_app_get_frame_icon_bundle())
        SetIcons(*icons);
}

tarq_frame::~tarq_frame() = default;
