/*
 * Caps how many reports of each kind get written: admit counts a kind's reports, passing them up
 * to reports_per_kind_max and holding the rest, and flush, also run on destruction, writes one
 * line per kind with held reports, then clears every count.
 */
#include "tarq_bounded_reports.h"

#include "tarq_notify.h"

bounded_reports::bounded_reports(sink_fn sink, void* context)
    : sink(sink), context(context), notify_bits(0), module_code(0)
{
}

bounded_reports::bounded_reports(int notify_bits, int module_code)
    : sink(nullptr), context(nullptr), notify_bits(notify_bits), module_code(module_code)
{
}

bounded_reports::~bounded_reports()
{
    flush();
}

int bounded_reports::admit(const char* kind)
{
    if (!kind)
        kind = "(null)";
    // A handful of kinds per pass: a linear search is the cheapest.
    for (kind_count& k : kinds) {
        if (k.kind != kind)
            continue;
        if (k.written < reports_per_kind_max) {
            ++k.written;
            return 1;
        }
        // Past the cap, a report is only counted, so flush can state how many were dropped.
        ++k.held;
        return 0;
    }
    // A new kind starts with its first report already counted as written.
    kinds.push_back({ kind, 1, 0 });
    return 1;
}

void bounded_reports::write(const char* line)
{
    if (sink)
        sink(context, line);
    else
        library_code_notify(line, notify_bits, module_code);
}

void bounded_reports::flush()
{
    for (const kind_count& k : kinds) {
        if (!k.held)
            continue;
        std::string line = std::to_string(k.held) + " more reports of the kind \"" + k.kind + "\" were not written.";
        write(line.c_str());
    }
    kinds.clear();
}
