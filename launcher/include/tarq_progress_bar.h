#ifndef TARQ_PROGRESS_BAR_H
#define TARQ_PROGRESS_BAR_H

// A horizontal bar drawn in software: the done part on the left in the
// foreground colour, the rest in the background colour.  Its percentage may
// be stored from another thread; only the GUI thread draws.

#include "tarq_color.h"
#include "tarq_embedded_window.h"

#include <atomic>

constexpr int progress_bar_initial_size = 20;

class tarq_progress_bar : public tarq_embedded_window {
public:
    tarq_progress_bar(wxWindow* parent, int id, const wxString& name);
    ~tarq_progress_bar() override;

    void set_fg_color(int r, int g, int b);
    void set_bg_color(int r, int g, int b);
    // Stores the percentage and repaints when it differs from the one drawn.
    void set_progress_percent(double value);
    // Stores the percentage only; the one operation another thread may call.
    void set_progress_percent_nodisplay(double value);
    // Repaints when the percentage differs from the one drawn.
    void display();

    void resize(int changed) override;
    void repaint_dc(tarq_bitmap& buffer) override;
    // The bar only shows progress: a click on it must not take the keyboard
    // focus, or the keys pressed afterwards would stop at the bar and never
    // reach the panel that handles them.
    bool AcceptsFocus() const override { return false; }

    // Columns of a bar `width` wide that the done part covers at `value` percent,
    // from 0 to width.
    static int fill_columns(int width, double value);

    double last_drawn_percent;
    std::atomic<double> percent;
    tarq_color fg_color;
    tarq_color bg_color;

private:
    bool needs_drawing() const;
};

#endif
