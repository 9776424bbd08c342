#include "tarq_frame.h"

#include "tarq_gui_app.h"

#include <gtk/gtk.h>

// Everything in a style that asks the window manager for decorations.
static const long frame_decoration_styles = wxCAPTION | wxTINY_CAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU |
                                            wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxBORDER_MASK;

// A frame without caption, border or boxes is meant as a bare window, such
// as a splash.  On GTK the toolkit still asks the window manager for a
// border around it unless the style says wxBORDER_NONE, and the manager's
// frame then comes out of the frame's size (openbox left 478 x 275 of a
// 480 x 300 splash, metacity 480 x 263).
static long toolkit_frame_style(long style)
{
    return (style & frame_decoration_styles) ? style : style | wxBORDER_NONE;
}

static bool is_bare(long toolkit_style)
{
    return (toolkit_style & frame_decoration_styles) == wxBORDER_NONE;
}

// The toolkit creates the frame under its bare title; the name is changed
// only once the frame exists.
tarq_frame::tarq_frame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxFrame(parent, id, title, pos, size, toolkit_frame_style(style), title)
{
    if (is_bare(toolkit_frame_style(style))) {
        keep_size_as_client_size();
        ask_for_place_as_user_given();
    }
    SetName(wxString("tarq frame ") + title);
    if (wxIconBundle* icons = tarq_gui_app::tarq_gui_app_get_frame_icon_bundle())
        SetIcons(*icons);
}

tarq_frame::~tarq_frame() = default;

// wxGTK (3.2.2 here) holds back a frame's first show until the window
// manager has said how large its decorations will be, and takes them out of
// the frame's size; but not when the client size was set since the size last
// changed: that size it keeps and shows at once.  The wait costs a bare
// window dearly: xfwm4 answers with a titled window's decorations
// (5, 5, 29, 5), leaving 470 x 266 of 480 x 300, and under openbox and
// metacity the window is not yet mapped when the program asks for the
// keyboard focus, so it never gets the keys.  A client size equal to the
// size the frame already has is taken without its area being worked out
// (the window then shrinks to a single pixel), since the toolkit works that
// out only on a change of size: hence the step through a size one pixel
// larger.  The window's size then follows from its content, which GTK fits
// to the work area of a display smaller than the frame.
void tarq_frame::keep_size_as_client_size()
{
    const wxSize asked = GetSize();
    SetSize(asked + wxSize(1, 1));
    SetClientSize(asked);
}

// ICCCM 4.1.2.3: a window manager may place a window itself unless its
// position is user-specified (USPosition in WM_NORMAL_HINTS).  GTK marks a
// position from gtk_window_move as program-specified only (PPosition,
// whatever its documentation says), and twm at its defaults ignores that:
// it has the player place the window by hand, holding the whole display
// meanwhile, so the splash would wait for a click.  GTK keeps this mask and
// adds its own size limits to it (a window without a resize border gets its
// size as minimum and maximum) each time it writes the hints, up to the map;
// a later gtk_window_set_geometry_hints, such as the toolkit's SetSizeHints,
// would replace it.  The place goes to GTK now as well: the toolkit skips a
// Move to the place it already has (the corner, where a frame starts), and
// GTK then writes the hints' position fields uninitialised, which a window
// manager that reads those obsolete fields would take for the user's place.
void tarq_frame::ask_for_place_as_user_given()
{
    GtkWindow* window = GTK_WINDOW(GetHandle());
    const wxPoint place = GetPosition();
    gtk_window_move(window, place.x, place.y);
    gtk_window_set_geometry_hints(window, nullptr, nullptr, GDK_HINT_USER_POS);
}
