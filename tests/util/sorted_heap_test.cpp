#include "util/sorted_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/report_capture.h"

namespace {

// Compares instead of subtracting, because x - y can overflow for values far apart.
int by_value(void *a, void *b) {
  const int x = *static_cast<int *>(a);
  const int y = *static_cast<int *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
// Swapping the arguments reverses the order, so the largest value comes out first.
int by_value_descending(void *a, void *b) { return by_value(b, a); }
int by_name_descending(void *a, void *b) { return strcmp(static_cast<char *>(b), static_cast<char *>(a)); }

// Heap order: no stored slot compares below its parent.
bool heap_ordered(const SortedVoidHeap &heap) {
  // Slots count from 1 and the parent of slot k is k / 2, so slot 5 is checked against slot 2. The
  // loop starts at 2 because slot 1 has no parent, and it includes slot count.
  for (int k = 2; k <= heap.count; k++)
    if (heap.compare(heap.items[k], heap.items[k / 2]) < 0) return false;
  return true;
}

// Empties the heap as a side effect. The guard ends the loop should get() ever fail to lower
// count.
std::vector<int> drain(SortedVoidHeap &heap) {
  std::vector<int> out;
  for (int guard = 0; heap.count > 0 && guard < 100000; guard++) out.push_back(*static_cast<int *>(heap.get()));
  return out;
}

// Holds the replaced allocator for one scope and restores it in the destructor, so a test left
// early by a failed ASSERT does not pass a failing allocator on to the next one.
class allocator_swap {
 public:
  explicit allocator_swap(void *(*replacement)(size_t)) : saved(SortedVoidHeap::allocate) {
    SortedVoidHeap::allocate = replacement;
  }
  ~allocator_swap() { SortedVoidHeap::allocate = saved; }

 private:
  void *(*saved)(size_t);
};

void *fail_all(size_t) { return nullptr; }

}  // namespace

TEST(sorted_heap, ComesOutInCompareOrderThenNull) {
  SortedVoidHeap heap(by_value);
  int v[3] = {3, 1, 2};
  for (int &x : v) heap.store(&x);
  EXPECT_EQ(heap.count, 3);
  EXPECT_EQ(*static_cast<int *>(heap.get()), 1);
  EXPECT_EQ(*static_cast<int *>(heap.get()), 2);
  EXPECT_EQ(*static_cast<int *>(heap.get()), 3);
  EXPECT_EQ(heap.get(), nullptr);
  EXPECT_EQ(heap.count, 0);
}

TEST(sorted_heap, NullItemsAreIgnored) {
  SortedVoidHeap heap(by_value);
  int one = 1;
  heap.store(nullptr);
  EXPECT_EQ(heap.count, 0);
  heap.store(&one);
  heap.store(nullptr);
  EXPECT_EQ(heap.count, 1);
  EXPECT_EQ(heap.get(), &one);
}

TEST(sorted_heap, GrowsWhenThe254thItemIsStored) {
  SortedVoidHeap heap(by_value);
  EXPECT_EQ(heap.capacity, 254);
  std::vector<int> values(1100);
  for (int i = 0; i < 1100; i++) values[i] = (i * 7919) % 1100;  // a permutation of 0..1099
  for (int i = 0; i < 253; i++) heap.store(&values[i]);
  EXPECT_EQ(heap.capacity, 254);
  heap.store(&values[253]);
  EXPECT_EQ(heap.capacity, 510);
  for (int i = 254; i < 300; i++) heap.store(&values[i]);
  EXPECT_EQ(heap.capacity, 510);
  EXPECT_TRUE(heap_ordered(heap));
  for (int i = 300; i < 1100; i++) heap.store(&values[i]);
  EXPECT_EQ(heap.capacity, 2046);
  EXPECT_EQ(heap.count, 1100);
  EXPECT_TRUE(heap_ordered(heap));
  std::vector<int> out = drain(heap);
  ASSERT_EQ(out.size(), 1100u);
  for (int i = 0; i < 1100; i++) EXPECT_EQ(out[i], i) << i;
}

TEST(sorted_heap, RandomMixOfStoresAndGetsWithDuplicates) {
  std::mt19937 random(12345);
  std::vector<int> values(2000);
  for (int &v : values) v = static_cast<int>(random() % 50);
  SortedVoidHeap heap(by_value_descending);
  std::vector<int> expected;  // a plain model of what is inside
  size_t next = 0;
  for (int round = 0; round < 4000; round++) {
    if (next < values.size() && (random() % 3 != 0 || expected.empty())) {
      heap.store(&values[next]);
      expected.push_back(values[next++]);
    } else {
      auto top = std::max_element(expected.begin(), expected.end());
      ASSERT_EQ(*static_cast<int *>(heap.get()), *top) << round;
      expected.erase(top);
    }
    ASSERT_EQ(heap.count, static_cast<int>(expected.size())) << round;
    ASSERT_TRUE(heap_ordered(heap)) << round;
  }
  std::vector<int> out = drain(heap);
  std::sort(expected.begin(), expected.end(), std::greater<int>());
  EXPECT_EQ(out, expected);
}

TEST(sorted_heap, OrdersNamesNewestFirst) {
  SortedVoidHeap heap(by_name_descending);
  char names[][16] = {"client_1.094", "client_1.096", "client_1.095", "client_1.096b"};
  for (auto &n : names) heap.store(n);
  std::vector<std::string> out;
  for (int guard = 0; heap.count > 0 && guard < 10; guard++) out.push_back(static_cast<char *>(heap.get()));
  EXPECT_EQ(out, (std::vector<std::string>{"client_1.096b", "client_1.096", "client_1.095", "client_1.094"}));
}

TEST(sorted_heap, ResetEmptiesWithoutFreeingAndTakesANewOrder) {
  SortedVoidHeap heap(by_value);
  std::vector<int> values(300);
  for (int i = 0; i < 300; i++) values[i] = i;
  for (int &v : values) heap.store(&v);
  void **items = heap.items;
  const int capacity = heap.capacity;
  heap.reset(by_value_descending);
  EXPECT_EQ(heap.count, 0);
  EXPECT_EQ(heap.items, items);
  EXPECT_EQ(heap.capacity, capacity);
  EXPECT_EQ(heap.get(), nullptr);
  heap.store(&values[3]);
  heap.store(&values[9]);
  heap.store(&values[5]);
  EXPECT_EQ(drain(heap), (std::vector<int>{9, 5, 3}));
}

TEST(sorted_heap_allocation, FailedInitialArrayIsRetriedByStore) {
  report_capture cap(1);
  int a = 2, b = 1;
  {
    allocator_swap swap(fail_all);
    SortedVoidHeap heap(by_value);
    EXPECT_EQ(cap.text(), "Error in SortedVoidHeap(), initial heap alloc failed.\n");
    EXPECT_EQ(heap.items, nullptr);
    EXPECT_EQ(heap.capacity, 0);
    EXPECT_EQ(heap.get(), nullptr);
    cap.clear();
    heap.store(&a);
    EXPECT_EQ(cap.text(), "Error in SortedVoidHeap::store(), unable to allocate heap of size 2.\n");
    EXPECT_EQ(heap.count, 0);
    EXPECT_EQ(heap.items, nullptr);
    SortedVoidHeap::allocate = malloc;  // memory is back; the swap restores the original after
    heap.store(&a);
    heap.store(&b);
    EXPECT_NE(heap.items, nullptr);
    EXPECT_EQ(heap.count, 2);
    EXPECT_EQ(drain(heap), (std::vector<int>{1, 2}));
  }
}

TEST(sorted_heap_allocation, FailedGrowthKeepsTheItems) {
  report_capture cap(1);
  SortedVoidHeap heap(by_value);
  std::vector<int> values(260);
  for (int i = 0; i < 260; i++) values[i] = 259 - i;
  for (int i = 0; i < 253; i++) heap.store(&values[i]);
  {
    allocator_swap swap(fail_all);
    heap.store(&values[253]);
  }
  EXPECT_EQ(cap.text(), "Error in SortedVoidHeap::store(), unable to allocate heap of size 510.\n");
  EXPECT_EQ(heap.count, 253);
  EXPECT_EQ(heap.capacity, 254);
  for (int i = 253; i < 260; i++) heap.store(&values[i]);
  EXPECT_EQ(heap.capacity, 510);
  EXPECT_EQ(heap.count, 260);
  std::vector<int> out = drain(heap);
  ASSERT_EQ(out.size(), 260u);
  for (int i = 0; i < 260; i++) EXPECT_EQ(out[i], i) << i;
}
