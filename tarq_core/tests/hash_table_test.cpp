#include "tarq_hash_table.h"

#include "tarq_client_debug_log.h"
#include "tarq_hash_functions.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct item {
    std::string name;
};

const item* as_item(const hash_table_thing* thing)
{
    return reinterpret_cast<const item*>(thing);
}

hash_table_thing* as_thing(item* i)
{
    return reinterpret_cast<hash_table_thing*>(i);
}

const hash_table_key* as_key(const char* name)
{
    return reinterpret_cast<const hash_table_key*>(name);
}

unsigned int item_hash(const hash_table_thing* thing)
{
    return calc_string_uint32_hash(as_item(thing)->name.c_str());
}

unsigned int name_hash(const hash_table_key* key)
{
    return calc_string_uint32_hash(reinterpret_cast<const char*>(key));
}

int name_match(const hash_table_thing* thing, const hash_table_key* key)
{
    return as_item(thing)->name == reinterpret_cast<const char*>(key);
}

// Every thing in one bucket, to fill a single chain.
unsigned int bucket_seven(const hash_table_thing*)
{
    return 7;
}

std::vector<item> numbered_items(int n)
{
    std::vector<item> items(n);
    for (int i = 0; i < n; ++i)
        items[i].name = "item-" + std::to_string(i);
    return items;
}

} // namespace

TEST(HashTable, FreshTableIsEmpty)
{
    VoidPointerHashTable table(item_hash, name_hash, name_match);
    EXPECT_EQ(table.bucket_count, 256u);
    EXPECT_EQ(table.bucket_mask, 255u);
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(table.get(as_key("anything")), nullptr);
}

// The table grows before the 130th add (129 things > 256 / 2) and again
// before the 258th; every thing must survive the rehash.
TEST(HashTable, GrowsAndKeepsEveryThing)
{
    std::vector<item> items = numbered_items(300);
    VoidPointerHashTable table(item_hash, name_hash, name_match);
    std::vector<uint32_t> size_after{0}; // size_after[n]: buckets after the nth add
    for (item& i : items) {
        table.add(as_thing(&i));
        size_after.push_back(table.bucket_count);
    }
    EXPECT_EQ(size_after[129], 256u);
    EXPECT_EQ(size_after[130], 512u);
    EXPECT_EQ(size_after[257], 512u);
    EXPECT_EQ(size_after[258], 1024u);
    EXPECT_EQ(table.count, 300u);
    EXPECT_EQ(table.bucket_mask, 1023u);
    for (item& i : items)
        EXPECT_EQ(table.get(as_key(i.name.c_str())), as_thing(&i)) << i.name;
    for (item& i : items)
        EXPECT_EQ(table.remove(as_thing(&i)), 1) << i.name;
    EXPECT_EQ(table.count, 0u);
    for (item& i : items)
        EXPECT_EQ(table.get(as_key(i.name.c_str())), nullptr) << i.name;
}

TEST(HashTable, DuplicatePointerIsRefusedWithReport)
{
    item a{"a"};
    log_capture log(debug_level_errors); // above the log's own "opened" line
    VoidPointerHashTable table(item_hash, name_hash, name_match);
    table.add(as_thing(&a));
    table.add(as_thing(&a));
    EXPECT_EQ(table.count, 1u);
    EXPECT_EQ(log.text(), "Error in VoidPointerHashTable::add(), attempt to add duplicate thing.\n");
    EXPECT_EQ(table.remove(as_thing(&a)), 1);
    EXPECT_EQ(table.get(as_key("a")), nullptr);
}

// Equal keys are both stored; the newest is at the head of its chain until a
// growth reverses the chain.
TEST(HashTable, EqualKeysFindNewestUntilGrowth)
{
    item first{"same"}, second{"same"};
    std::vector<item> filler = numbered_items(128);
    log_capture log(debug_level_errors); // above the log's own "opened" line
    VoidPointerHashTable table(item_hash, name_hash, name_match);
    table.add(as_thing(&first));
    table.add(as_thing(&second));
    EXPECT_EQ(table.count, 2u);
    EXPECT_EQ(table.get(as_key("same")), as_thing(&second));
    for (item& i : filler)
        table.add(as_thing(&i));
    ASSERT_EQ(table.bucket_count, 512u);
    EXPECT_EQ(table.get(as_key("same")), as_thing(&first));
    EXPECT_EQ(log.text(), "");
}

TEST(HashTable, OverfullChainIsReportedAndStillAdded)
{
    std::vector<item> items = numbered_items(52);
    log_capture log(debug_level_errors); // above the log's own "opened" line
    VoidPointerHashTable table(bucket_seven, name_hash, name_match);
    for (int i = 0; i < 51; ++i)
        table.add(as_thing(&items[i]));
    EXPECT_EQ(log.text(), ""); // 50 in the chain before the 51st add: quiet
    table.add(as_thing(&items[51]));
    EXPECT_EQ(log.text(), "Error in VoidPointerHashTable::add(), found 51 things in bucket 7.\n");
    EXPECT_EQ(table.count, 52u);
    EXPECT_EQ(table.remove(as_thing(&items[51])), 1);
    EXPECT_EQ(table.remove(as_thing(&items[0])), 1);
}

TEST(HashTable, RemoveComparesPointersNotKeys)
{
    item stored{"x"}, twin{"x"};
    VoidPointerHashTable table(item_hash, name_hash, name_match);
    table.add(as_thing(&stored));
    EXPECT_EQ(table.remove(as_thing(&twin)), 0);
    EXPECT_EQ(table.count, 1u);
    EXPECT_EQ(table.get(as_key("x")), as_thing(&stored));
    EXPECT_EQ(table.remove(as_thing(&stored)), 1);
    EXPECT_EQ(table.remove(as_thing(&stored)), 0);
}

// Things on the stack: a table that freed or wrote to them would trip the
// sanitizer build.
TEST(HashTable, ClearKeepsSizeAndLeavesThingsAlone)
{
    std::vector<item> items = numbered_items(200);
    {
        VoidPointerHashTable table(item_hash, name_hash, name_match);
        for (item& i : items)
            table.add(as_thing(&i));
        table.clear();
        EXPECT_EQ(table.count, 0u);
        EXPECT_EQ(table.bucket_count, 512u);
        EXPECT_EQ(table.get(as_key("item-3")), nullptr);
        table.add(as_thing(&items[3]));
        EXPECT_EQ(table.get(as_key("item-3")), as_thing(&items[3]));
        for (item& i : items)
            table.add(as_thing(&i)); // re-adds items[3]: one duplicate report
        EXPECT_EQ(table.count, 200u);
    }
    EXPECT_EQ(items[199].name, "item-199");
}
