// The splash window's progress bar.

#include "tarq_progress_bar.h"

#include "tarq_bitmap.h"

#include <cmath>

tarq_progress_bar::tarq_progress_bar(wxWindow* parent, int id, const wxString& name)
    : tarq_embedded_window(parent, id, name, wxDefaultPosition,
                           wxSize(progress_bar_initial_size, progress_bar_initial_size), wxBORDER_NONE),
      last_drawn_percent(-1.0),
      percent(0.0),
      fg_color{0, 255, 0},
      bg_color{0, 0, 0}
{
    // The toolkit asked AcceptsFocus while the base was being built, before
    // this class's answer was in place.
    SetCanFocus(false);
}

tarq_progress_bar::~tarq_progress_bar() = default;

void tarq_progress_bar::set_fg_color(int r, int g, int b)
{
    fg_color = tarq_color{r, g, b};
}

void tarq_progress_bar::set_bg_color(int r, int g, int b)
{
    bg_color = tarq_color{r, g, b};
}

// A NaN on either side counts as a change, so it is drawn (as empty).
bool tarq_progress_bar::needs_drawing() const
{
    double now = percent;
    return !(now == last_drawn_percent);
}

void tarq_progress_bar::set_progress_percent(double value)
{
    percent = value;
    if (needs_drawing())
        repaint();
}

void tarq_progress_bar::set_progress_percent_nodisplay(double value)
{
    percent = value;
}

void tarq_progress_bar::display()
{
    if (needs_drawing())
        repaint();
}

void tarq_progress_bar::resize(int /*changed*/)
{
    repaint();
}

int tarq_progress_bar::fill_columns(int width, double value)
{
    double fill = width * value / 100.0;
    // NaN and anything below one column draw nothing; anything past the
    // end draws the whole bar, however large.
    if (!(fill >= 1.0))
        return 0;
    if (fill >= width)
        return width;
    return static_cast<int>(fill);
}

void tarq_progress_bar::repaint_dc(tarq_bitmap& buffer)
{
    int width = GetSize().GetWidth() - GetWindowBorderSize().GetWidth();
    int height = GetSize().GetHeight() - GetWindowBorderSize().GetHeight();
    double drawn = percent;
    int fill = fill_columns(width, drawn);
    if (fill > 0)
        buffer.DrawFilledRectangle(0, 0, fill - 1, height - 1, fg_color);
    if (fill < width)
        buffer.DrawFilledRectangle(fill, 0, width - 1, height - 1, bg_color);
    last_drawn_percent = drawn;
}
