// The back-buffered child window and its animation list.

#include "tarq_embedded_window.h"

#include "tarq_bitmap.h"
#include "tarq_client_debug_log.h"

#include <wx/dcclient.h>

wxBEGIN_EVENT_TABLE(tarq_embedded_window, wxWindow)
    EVT_PAINT(tarq_embedded_window::repaint_handler)
    EVT_SIZE(tarq_embedded_window::resize_handler)
    EVT_ERASE_BACKGROUND(tarq_embedded_window::discard_erase_event_handler)
wxEND_EVENT_TABLE()

tarq_embedded_window* tarq_embedded_window::animation_list = nullptr;

static int at_least_one(int n)
{
    return n < 1 ? 1 : n;
}

tarq_embedded_window::tarq_embedded_window(wxWindow* parent, int id, const wxString& name, const wxPoint& pos,
                                           const wxSize& size, long style)
    : wxWindow(parent, id, pos, size, style, name),
      back_buffer(new tarq_bitmap(at_least_one(size.GetWidth()), at_least_one(size.GetHeight()))),
      animation_next(nullptr)
{
}

tarq_embedded_window::~tarq_embedded_window()
{
    // A listed window would leave a dangling link behind.
    stop_animation();
    delete back_buffer;
    back_buffer = nullptr;
}

void tarq_embedded_window::Refresh(bool eraseBackground, const wxRect* rect)
{
    wxWindow::Refresh(eraseBackground, rect);
}

int tarq_embedded_window::animation_callback(int /*milliseconds*/)
{
    if (tarq_client_debug_log_level >= debug_level_errors)
        tarq_client_debug_log_function(
            "Error in tarq_embedded_window::animation_callback(), this handler should never be called.\n");
    return 0;
}

void tarq_embedded_window::set_size_and_buffer(int x, int y, int width, int height, int size_flags)
{
    width = at_least_one(width);
    height = at_least_one(height);
    // Compared with the buffer, not the toolkit's idea of the window's size:
    // a window made at the default size reports the toolkit's default
    // (20 x 20 on GTK) while its buffer is 1 x 1, and sizing it to 20 x 20
    // must still give it a buffer that covers it.
    int changed = 0;
    if (back_buffer->GetWidth() != width || back_buffer->GetHeight() != height) {
        delete back_buffer;
        back_buffer = new tarq_bitmap(width, height);
        changed = 1;
    }
    DoSetSize(x, y, width, height, size_flags);
    resize(changed);
}

void tarq_embedded_window::SetSize(int x, int y, int width, int height)
{
    set_size_and_buffer(x, y, width, height, wxSIZE_AUTO);
}

void tarq_embedded_window::SetSize(int width, int height)
{
    set_size_and_buffer(wxDefaultCoord, wxDefaultCoord, width, height, wxSIZE_USE_EXISTING);
}

void tarq_embedded_window::ResetSize()
{
    resize(1);
}

void tarq_embedded_window::repaint()
{
    wxWindow::Refresh(false, nullptr);
}

void tarq_embedded_window::repaint_handler(wxPaintEvent& /*event*/)
{
    // A paint context must exist in every paint handler, drawn into or not.
    wxPaintDC dc(this);
    if (IsShown()) {
        repaint_dc(*back_buffer);
        dc.DrawBitmap(back_buffer->toolkit_bitmap(), 0, 0, false);
    }
}

void tarq_embedded_window::resize_handler(wxSizeEvent& /*event*/) {}

void tarq_embedded_window::discard_erase_event_handler(wxEraseEvent& /*event*/) {}

void tarq_embedded_window::start_animation()
{
    for (tarq_embedded_window* w = animation_list; w; w = w->animation_next)
        if (w == this)
            return;
    animation_next = animation_list;
    animation_list = this;
}

void tarq_embedded_window::stop_animation()
{
    for (tarq_embedded_window** link = &animation_list; *link; link = &(*link)->animation_next) {
        if (*link == this) {
            *link = animation_next;
            animation_next = nullptr;
            return;
        }
    }
}

void tarq_embedded_window::animation_update(int milliseconds)
{
    tarq_embedded_window* w = animation_list;
    while (w) {
        tarq_embedded_window* next = w->animation_next;
        if (!w->animation_callback(milliseconds))
            w->stop_animation();
        w = next;
    }
}
