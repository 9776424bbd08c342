#ifndef HTTP_RECORDER_H
#define HTTP_RECORDER_H

// The unit tests' face of the engine's receive-side driver: a run gives
// its events as lines of text, so that whole exchanges compare as lists,
// and every check of the driver is a test failure.

#include "http_rx_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class http_recorder : public http_rx_driver {
public:
    using http_rx_driver::http_rx_driver;

    // Feeds the input in one block or a byte at a time (or, with `split`
    // above 0, in two pieces split before that byte) and returns the lines
    // of every event so far.
    std::vector<std::string> run(const std::string& input, http_feed_mode mode, size_t split = 0)
    {
        http_rx_driver::run(input, mode, split);
        EXPECT_EQ(violations, std::vector<std::string>());
        return lines();
    }
};

// Inputs up to this size are also split in two before every byte; longer
// ones at a few places.
constexpr size_t http_rx_split_everywhere_max = 512;

// Runs the input through fresh engines, fed in one block, a byte at a time
// and split in two; each must give the expected events.
inline void expect_rx(const std::string& input, const http_rx_options& options,
                      const std::vector<std::string>& expected)
{
    for (http_feed_mode mode : {feed_whole_block, feed_byte_by_byte}) {
        SCOPED_TRACE(mode == feed_whole_block ? "one block" : "byte by byte");
        http_recorder recorder(options);
        EXPECT_EQ(recorder.run(input, mode), expected);
    }
    std::vector<size_t> splits;
    if (input.size() <= http_rx_split_everywhere_max) {
        for (size_t at = 1; at < input.size(); ++at)
            splits.push_back(at);
    } else {
        splits = {1, input.size() / 3, input.size() / 2, input.size() - 1};
    }
    for (size_t at : splits) {
        http_recorder recorder(options);
        std::vector<std::string> got = recorder.run(input, feed_whole_block, at);
        if (got != expected) {
            ADD_FAILURE() << "split before byte " << at;
            EXPECT_EQ(got, expected);
            return; // one split that differs tells enough
        }
    }
}

#endif
