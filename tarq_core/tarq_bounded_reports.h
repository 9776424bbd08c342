#ifndef TARQ_BOUNDED_REPORTS_H
#define TARQ_BOUNDED_REPORTS_H

// Reports whose number a file's or a server's content decides (one per bad
// line of a manifest, one per repeated name, one per missing file) would let
// that content fill the log: a manifest of 200 000 lines wrote 200 000
// reports at every start.  A bounded_reports lets the first
// reports_per_kind_max reports of each kind through and counts the rest;
// flush() then writes one line per kind with that count.  One instance
// serves one pass over one text (a fetch, a load, a walk of a list), on one
// thread.

#include <string>
#include <vector>

// Enough to show what is wrong, with examples; few enough that a text of any
// size costs some tens of kilobytes of log per kind (a report quotes at most
// one line of the text).
constexpr int reports_per_kind_max = 20;

class bounded_reports {
public:
    // Where the summary lines go: the sink, or library_code_notify with
    // these category bits and module code.
    using sink_fn = void (*)(void* context, const char* line);
    bounded_reports(sink_fn sink, void* context);
    bounded_reports(int notify_bits, int module_code);
    // Flushes.
    ~bounded_reports();
    bounded_reports(const bounded_reports&) = delete;
    bounded_reports& operator=(const bounded_reports&) = delete;

    // 1 when a report of this kind is to be written now; 0 when it is only
    // counted.  kind is text that does not vary with the content (the
    // report's fixed part), and names the kind in the summary.
    int admit(const char* kind);
    // One line per kind with reports not written, then every count starts
    // again from 0:
    //     "<count> more reports of the kind \"<kind>\" were not written."
    void flush();

    // Flushes when it goes out of scope, so that a pass over a text ends
    // with its summary whichever way it ends.
    class pass {
    public:
        explicit pass(bounded_reports& reports) : reports(reports) {}
        ~pass() { reports.flush(); }
        pass(const pass&) = delete;
        pass& operator=(const pass&) = delete;

    private:
        bounded_reports& reports;
    };

private:
    struct kind_count {
        std::string kind;
        int written;
        long long held;
    };
    std::vector<kind_count> kinds;
    sink_fn sink;
    void* context;
    int notify_bits;
    int module_code;

    void write(const char* line);
};

#endif
