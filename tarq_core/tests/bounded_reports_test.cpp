// Reports whose number the content of a text decides: the first few of each
// kind are written, the rest only counted, then summed up in one line.
#include "tarq_bounded_reports.h"

#include "tarq_client_debug_log.h"
#include "tarq_notify.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void collect(void* context, const char* line)
{
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

std::string summary(int count, const std::string& kind)
{
    return std::to_string(count) + " more reports of the kind \"" + kind + "\" were not written.";
}

} // namespace

TEST(bounded_reports, first_of_each_kind_then_one_count_per_kind)
{
    struct case_t {
        const char* what;
        std::vector<std::pair<std::string, int>> reports; // kind, how many in a row
        std::vector<int> admitted;                        // per row: how many of them were let through
        std::vector<std::string> flushed;
    } cases[] = {
        { "within the limit: no summary", { { "a", reports_per_kind_max } }, { reports_per_kind_max }, {} },
        { "one more", { { "a", reports_per_kind_max + 1 } }, { reports_per_kind_max }, { summary(1, "a") } },
        // Each kind has a limit of its own, however they interleave.
        { "two kinds interleaved",
          { { "a", 15 }, { "b", 3 }, { "a", 10 }, { "b", 30 } },
          { 15, 3, 5, reports_per_kind_max - 3 },
          { summary(5, "a"), summary(13, "b") } },
        { "a kind is its text, not its address",
          { { std::string("a"), 30 }, { std::string(1, 'a'), 5 } }, { reports_per_kind_max, 0 },
          { summary(15, "a") } },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        bounded_reports reports(collect, &lines);
        for (size_t row = 0; row < c.reports.size(); ++row) {
            int admitted = 0;
            for (int i = 0; i < c.reports[row].second; ++i)
                admitted += reports.admit(c.reports[row].first.c_str());
            EXPECT_EQ(admitted, c.admitted[row]) << "row " << row;
        }
        EXPECT_TRUE(lines.empty());
        reports.flush();
        EXPECT_EQ(lines, c.flushed);
        // A flush starts every count again.
        lines.clear();
        EXPECT_EQ(reports.admit("a"), 1);
        reports.flush();
        EXPECT_TRUE(lines.empty());
    }
}

// However a pass ends, its summary is written: by the pass guard, by the
// limiter's end, through library_code_notify when no sink is given.
TEST(bounded_reports, the_summary_is_written_when_a_pass_ends)
{
    std::vector<std::string> lines;
    {
        bounded_reports reports(collect, &lines);
        {
            bounded_reports::pass pass(reports);
            for (int i = 0; i < reports_per_kind_max + 2; ++i)
                reports.admit("in the pass");
        }
        EXPECT_EQ(lines, std::vector<std::string>{ summary(2, "in the pass") });
        for (int i = 0; i < reports_per_kind_max + 3; ++i)
            reports.admit("after it");
    }
    EXPECT_EQ(lines, (std::vector<std::string>{ summary(2, "in the pass"), summary(3, "after it") }));

    log_capture log(debug_level_errors);
    {
        bounded_reports reports(notify_data_error, module_core);
        for (int i = 0; i < reports_per_kind_max + 4; ++i)
            reports.admit("notified");
    }
    EXPECT_EQ(log.text(), summary(4, "notified") + "\n");
}
