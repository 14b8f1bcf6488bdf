/*
 * Tests the pointer hash table through callbacks that hash and compare small named records, along
 * with the two hash functions beneath it. Records are cast to the table's opaque thing type and
 * names to its key type; the table holds pointers, so the checks compare addresses. File-level
 * counters show how often the callbacks ran, and a forced hash value drives every thing into one
 * bucket. Allocation failures are produced by swapping the table's static allocation function for
 * a limited scope, while captured reports show which path was taken.
 */
#include "util/hash_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debug_log.h"
#include "tests/support/report_capture.h"

namespace {

struct record {
  std::string name;
  int id;
};

// The callbacks are plain functions with no context argument, so their counts and the forced hash
// have to live at file level. The fixture zeroes both counters for each of its tests.
int thing_hash_calls = 0;
int key_compare_calls = 0;
uint32_t forced_hash = 0;

// This has to give the same value as name_hash does for the same text; otherwise a lookup by name
// would search a different bucket from the one the record was added to.
uint32_t record_hash(hash_table_thing *thing) {
  thing_hash_calls++;
  return calc_string_uint32_hash(reinterpret_cast<record *>(thing)->name.c_str());
}
uint32_t name_hash(hash_table_key *key) { return calc_string_uint32_hash(reinterpret_cast<const char *>(key)); }
int record_matches(hash_table_thing *thing, hash_table_key *key) {
  key_compare_calls++;
  return reinterpret_cast<record *>(thing)->name == reinterpret_cast<const char *>(key);
}
uint32_t constant_thing_hash(hash_table_thing *) { return forced_hash; }
uint32_t constant_key_hash(hash_table_key *) { return forced_hash; }

hash_table_thing *as_thing(record *r) { return reinterpret_cast<hash_table_thing *>(r); }
hash_table_key *as_key(const char *name) { return reinterpret_cast<hash_table_key *>(const_cast<char *>(name)); }
record *found(VoidPointerHashTable &table, const char *name) {
  return reinterpret_cast<record *>(table.get(as_key(name)));
}

class hash_table : public ::testing::Test {
 protected:
  hash_table() : table(record_hash, name_hash, record_matches) {
    thing_hash_calls = 0;
    key_compare_calls = 0;
  }
  VoidPointerHashTable table;
};

// Swaps the table's allocation function for the life of the object.
class allocator_swap {
 public:
  // The allocation function is shared by all tables, so a swap also affects tables built earlier.
  // The destructor puts the old one back at the end of the scope, even when a test leaves early.
  explicit allocator_swap(void *(*replacement)(size_t)) : saved(VoidPointerHashTable::allocate) {
    VoidPointerHashTable::allocate = replacement;
  }
  ~allocator_swap() { VoidPointerHashTable::allocate = saved; }

 private:
  void *(*saved)(size_t);
};

void *fail_all(size_t) { return nullptr; }
// The two kinds of request are told apart by size: a bucket array is larger than one node. This
// one lets nodes through and fails the arrays, and fail_nodes does the reverse.
void *fail_bucket_arrays(size_t size) { return size > sizeof(hash_table_node) ? nullptr : malloc(size); }
void *fail_nodes(size_t size) { return size <= sizeof(hash_table_node) ? nullptr : malloc(size); }

}  // namespace

// Fixed results guard against a change in either algorithm. The empty input gives a different
// value in each function, so the two are not interchangeable.
TEST(hash_functions, ReferenceValues) {
  EXPECT_EQ(calc_string_uint32_hash(""), 447547777u);
  EXPECT_EQ(calc_string_uint32_hash("abc"), 1257601186u);
  EXPECT_EQ(calc_data_uint32_hash("", 0), 3333685062u);
  EXPECT_EQ(calc_data_uint32_hash("abc", 3), 2564960460u);
}

TEST(hash_functions, HighBytesLongTextsAndEmbeddedNul) {
  // Bytes above 127 count as unsigned; lengths above 255 mix their higher bytes.
  EXPECT_EQ(calc_string_uint32_hash("\xe9t\xe9"), 74475530u);
  EXPECT_EQ(calc_data_uint32_hash("\xe9t\xe9", 3), 4169662707u);
  const std::string long_text(300, 'x');
  EXPECT_EQ(calc_string_uint32_hash(long_text.c_str()), 4206090364u);
  EXPECT_EQ(calc_data_uint32_hash(long_text.data(), 300), 1575438140u);
  EXPECT_EQ(calc_data_uint32_hash("a\0b", 3), 2538774576u);
  // Safe forms: a null text hashes as the empty text, a negative length as 0.
  EXPECT_EQ(calc_string_uint32_hash(nullptr), 447547777u);
  EXPECT_EQ(calc_data_uint32_hash("abc", -5), 3333685062u);
}

TEST_F(hash_table, AddGetRemove) {
  record a{"alpha", 1}, b{"beta", 2};
  EXPECT_EQ(table.capacity, 256u);
  // The mask is one less than the capacity, a power of two, so it keeps the low bits of a hash as
  // the bucket number.
  EXPECT_EQ(table.mask, 255u);
  table.add(as_thing(&a));
  table.add(as_thing(&b));
  EXPECT_EQ(table.count, 2u);
  EXPECT_EQ(found(table, "alpha"), &a);
  EXPECT_EQ(found(table, "beta"), &b);
  EXPECT_EQ(found(table, "gamma"), nullptr);
  EXPECT_EQ(table.remove(as_thing(&a)), 1);
  EXPECT_EQ(found(table, "alpha"), nullptr);
  EXPECT_EQ(found(table, "beta"), &b);
  EXPECT_EQ(table.count, 1u);
}

TEST_F(hash_table, DuplicatePointerIsRefusedWithAReport) {
  report_capture cap(1);
  record a{"alpha", 1};
  table.add(as_thing(&a));
  table.add(as_thing(&a));
  EXPECT_EQ(table.count, 1u);
  EXPECT_EQ(cap.text(), "Error in VoidPointerHashTable::add(), attempt to add duplicate thing.\n");
  EXPECT_EQ(table.remove(as_thing(&a)), 1);
  // The second removal finds nothing, which shows that the refused add left no second node behind.
  EXPECT_EQ(table.remove(as_thing(&a)), 0);
  EXPECT_EQ(table.count, 0u);
}

// Only the same pointer counts as a duplicate; equal names in different records are both kept.
// Removal goes by pointer too, so taking out the newer record uncovers the older one.
TEST_F(hash_table, EqualKeysAreBothStoredAndTheLastAddedIsFound) {
  record first{"same", 1}, second{"same", 2};
  table.add(as_thing(&first));
  table.add(as_thing(&second));
  EXPECT_EQ(table.count, 2u);
  EXPECT_EQ(found(table, "same"), &second);
  EXPECT_EQ(table.remove(as_thing(&second)), 1);
  EXPECT_EQ(found(table, "same"), &first);
}

TEST_F(hash_table, GetOnAnEmptyTableCallsNoCompare) {
  EXPECT_EQ(found(table, "anything"), nullptr);
  EXPECT_EQ(key_compare_calls, 0);
}

// The steps fit a table that doubles when an add finds it more than half full: 129 things exceed
// 128, so the 130th add makes 512 buckets, and 257 exceed 256, so the 258th makes 1024. The 300
// things here stay below the next step.
TEST_F(hash_table, GrowsAtThe130thAddUsingStoredHashes) {
  std::vector<record> records(300);
  for (int i = 0; i < 300; i++) records[i] = {"file-" + std::to_string(i), i};
  for (int i = 0; i < 129; i++) table.add(as_thing(&records[i]));
  EXPECT_EQ(table.capacity, 256u);
  table.add(as_thing(&records[129]));
  EXPECT_EQ(table.capacity, 512u);
  EXPECT_EQ(table.mask, 511u);
  EXPECT_EQ(thing_hash_calls, 130);  // moving nodes does not hash again
  for (int i = 130; i < 300; i++) table.add(as_thing(&records[i]));
  EXPECT_EQ(table.capacity, 1024u);  // grew again when the 258th thing came
  EXPECT_EQ(table.count, 300u);
  for (int i = 0; i < 300; i++) EXPECT_EQ(found(table, records[i].name.c_str()), &records[i]) << i;
  // Taking out every second record checks that unlinking a node leaves the others in its bucket
  // reachable.
  for (int i = 0; i < 300; i += 2) EXPECT_EQ(table.remove(as_thing(&records[i])), 1) << i;
  for (int i = 0; i < 300; i++)
    EXPECT_EQ(found(table, records[i].name.c_str()), i % 2 ? &records[i] : nullptr) << i;
  EXPECT_EQ(table.count, 150u);
}

TEST_F(hash_table, ClearKeepsTheBucketsAndTheTableWorksOn) {
  std::vector<record> records(200);
  for (int i = 0; i < 200; i++) {
    records[i] = {"n" + std::to_string(i), i};
    table.add(as_thing(&records[i]));
  }
  // The array's address is kept to show that clear empties the buckets in place rather than
  // allocating new ones.
  hash_table_node **buckets = table.buckets;
  const uint32_t capacity = table.capacity;
  table.clear();
  EXPECT_EQ(table.count, 0u);
  EXPECT_EQ(table.buckets, buckets);
  EXPECT_EQ(table.capacity, capacity);
  EXPECT_EQ(found(table, "n5"), nullptr);
  table.add(as_thing(&records[5]));
  EXPECT_EQ(found(table, "n5"), &records[5]);
  EXPECT_EQ(table.buckets, buckets);
}

TEST(hash_table_chains, LongChainIsReportedWithItsLengthAndBucket) {
  report_capture cap(1);
  // Every thing now hashes to 7, and 7 & 255 is 7, so all share one bucket. The 53 adds stay below
  // the 130 that would make the table grow.
  forced_hash = 7;
  VoidPointerHashTable table(constant_thing_hash, constant_key_hash, record_matches);
  std::vector<record> records(53);
  for (int i = 0; i < 52; i++) {
    records[i] = {"r" + std::to_string(i), i};
    table.add(as_thing(&records[i]));
  }
  // The count in the report is of things already in the bucket: the 51st add finds 50 and is
  // silent, the 52nd finds 51 and reports. The thing is still added.
  EXPECT_EQ(cap.text(), "Error in VoidPointerHashTable::add(), found 51 things in bucket 7.\n");
  records[52] = {"r52", 52};
  table.add(as_thing(&records[52]));
  EXPECT_TRUE(cap.has_line("Error in VoidPointerHashTable::add(), found 52 things in bucket 7."));
  EXPECT_EQ(table.count, 53u);
  EXPECT_EQ(found(table, "r0"), &records[0]);
  EXPECT_EQ(found(table, "r52"), &records[52]);
}

TEST(hash_table_chains, LongChainReportIsAPerformanceCategory) {
  report_capture cap(1);
  set_library_code_notify_exclude_mask(8);
  forced_hash = 3;
  VoidPointerHashTable table(constant_thing_hash, constant_key_hash, record_matches);
  std::vector<record> records(52);
  for (int i = 0; i < 52; i++) table.add(as_thing(&records[i]));
  // The mask is set back to 0 so that it does not silence reports in later tests. The count below
  // shows that only the message was held back, not the add.
  set_library_code_notify_exclude_mask(0);
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(table.count, 52u);
}

TEST(hash_table_allocation, FailedInitialTableRefusesEveryOperation) {
  report_capture cap(1);
  record a{"alpha", 1};
  {
    // The swap must come before the table, whose constructor makes the allocation. Being declared
    // first, it is also undone last, after the table is destroyed.
    allocator_swap swap(fail_all);
    VoidPointerHashTable table(record_hash, name_hash, record_matches);
    EXPECT_EQ(cap.text(), "Error in VoidPointerHashTable(), initial table alloc failed.\n");
    EXPECT_EQ(table.buckets, nullptr);
    EXPECT_EQ(table.capacity, 0u);
    // Emptying the capture lets the next comparison see the report from add alone.
    cap.clear();
    table.add(as_thing(&a));
    EXPECT_EQ(cap.text(), "Error in VoidPointerHashTable::add(), no bucket table.\n");
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(found(table, "alpha"), nullptr);
    EXPECT_EQ(table.remove(as_thing(&a)), 0);
    // Growing and clearing without a bucket array must leave it null rather than touch it.
    table.expand_hash_table();
    table.clear();
    EXPECT_EQ(table.buckets, nullptr);
  }
}

TEST(hash_table_allocation, FailedExpansionKeepsTheOldTable) {
  report_capture cap(1);
  VoidPointerHashTable table(record_hash, name_hash, record_matches);
  std::vector<record> records(140);
  for (int i = 0; i < 140; i++) records[i] = {"e" + std::to_string(i), i};
  for (int i = 0; i < 129; i++) table.add(as_thing(&records[i]));
  {
    // Nodes can still be allocated, so both adds succeed in the old 256 buckets. Each tries to
    // grow first, which is why the same report appears twice.
    allocator_swap swap(fail_bucket_arrays);
    table.add(as_thing(&records[129]));
    table.add(as_thing(&records[130]));
  }
  EXPECT_EQ(cap.text(),
            "Error in VoidPointerHashTable::expand_hash_table(), unable to allocate table of size 512.  Using old "
            "table.\n"
            "Error in VoidPointerHashTable::expand_hash_table(), unable to allocate table of size 512.  Using old "
            "table.\n");
  EXPECT_EQ(table.capacity, 256u);
  EXPECT_EQ(table.mask, 255u);
  EXPECT_EQ(table.count, 131u);
  for (int i = 0; i < 131; i++) EXPECT_EQ(found(table, records[i].name.c_str()), &records[i]) << i;
  // Once memory is back the next add grows the table.
  table.add(as_thing(&records[131]));
  EXPECT_EQ(table.capacity, 512u);
  for (int i = 0; i < 132; i++) EXPECT_EQ(found(table, records[i].name.c_str()), &records[i]) << i;
}

TEST(hash_table_allocation, FailedNodeLeavesTheThingOut) {
  report_capture cap(1);
  VoidPointerHashTable table(record_hash, name_hash, record_matches);
  record a{"alpha", 1};
  {
    allocator_swap swap(fail_nodes);
    table.add(as_thing(&a));
  }
  EXPECT_EQ(cap.text(), "Error in VoidPointerHashTable::add(), node alloc failed.\n");
  EXPECT_EQ(table.count, 0u);
  EXPECT_EQ(found(table, "alpha"), nullptr);
  // Adding the same pointer again works because the failed attempt left no trace that could make
  // it a duplicate.
  table.add(as_thing(&a));
  EXPECT_EQ(found(table, "alpha"), &a);
}
