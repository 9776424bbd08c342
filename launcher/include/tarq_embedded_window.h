#ifndef TARQ_EMBEDDED_WINDOW_H
#define TARQ_EMBEDDED_WINDOW_H

// A child window that draws its whole content into an off-screen bitmap of
// its own size and copies it to the screen in one step, never erasing its
// background first: no flicker.  Windows that want a periodic step can join
// a process-wide animation list, driven by the launcher's timer.

#include <wx/window.h>

class tarq_bitmap;

class tarq_embedded_window : public wxWindow {
public:
    tarq_embedded_window(wxWindow* parent, int id, const wxString& name, const wxPoint& pos, const wxSize& size,
                         long style);
    ~tarq_embedded_window() override;

    void Refresh(bool eraseBackground = true, const wxRect* rect = nullptr) override;

    // Called after every SetSize with 1 when the size (and the back buffer)
    // changed, else 0.
    virtual void resize(int changed) = 0;
    // Draws the window's entire content into its back buffer.
    virtual void repaint_dc(tarq_bitmap& buffer) = 0;
    // One animation step; 0 asks to leave the animation list.
    virtual int animation_callback(int milliseconds);
    // These hide the toolkit's overloads of the same name.
    virtual void SetSize(int x, int y, int width, int height);
    virtual void SetSize(int width, int height);
    virtual void ResetSize();

    // Invalidates the whole window without erasing it; a paint follows.
    void repaint();
    void start_animation();
    void stop_animation();
    static void animation_update(int milliseconds);

    void repaint_handler(wxPaintEvent& event);
    void resize_handler(wxSizeEvent& event);
    void discard_erase_event_handler(wxEraseEvent& event);

    tarq_bitmap* back_buffer;
    tarq_embedded_window* animation_next;
    static tarq_embedded_window* animation_list;

private:
    void set_size_and_buffer(int x, int y, int width, int height, int size_flags);

    wxDECLARE_EVENT_TABLE();
};

#endif
