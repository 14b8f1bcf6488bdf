// Array-based priority heap of caller-owned pointers, ordered by a caller
// compare function: items go in in any order and come out lowest first.
// The heap owns its slot array, never the items.
#pragma once

#include <cstddef>

class SortedVoidHeap {
 public:
  // Negative when a must come out before b.
  typedef int (*compare_function)(void *a, void *b);

  enum { initial_capacity = 254 };

  explicit SortedVoidHeap(compare_function compare);
  ~SortedVoidHeap();
  SortedVoidHeap(const SortedVoidHeap &) = delete;
  SortedVoidHeap &operator=(const SortedVoidHeap &) = delete;

  // Empties the heap and takes a new compare function; the array stays.
  void reset(compare_function compare);
  // Adds the item; a null item is ignored.
  void store(void *item);
  // Removes and returns the item that compares lowest; null when empty.
  void *get();

  // Slot arrays come from this function, malloc by default (released with
  // free); tests swap it to make allocations fail. Allocation failures never
  // leave a null array in use:
  // - no initial array: reported ("Error in SortedVoidHeap(), initial heap
  //   alloc failed.", category 1); capacity is 0, so the first store tries
  //   again to allocate;
  // - no larger array: reported ("Error in SortedVoidHeap::store(), unable
  //   to allocate heap of size %d.", category 1, with the wanted capacity);
  //   the item is not stored and the heap keeps its items and array.
  static void *(*allocate)(size_t size);

  // One-based: slot 1 is the top, the children of slot k are 2k and 2k+1.
  // The array has capacity + 2 slots. Callers read count to drain the heap.
  void **items;
  int capacity;
  int count;
  compare_function compare;
};
