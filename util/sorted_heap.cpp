#include "util/sorted_heap.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/report_sink.h"

void *(*SortedVoidHeap::allocate)(size_t size) = malloc;

SortedVoidHeap::SortedVoidHeap(compare_function compare_in)
    : items(nullptr), capacity(0), count(0), compare(compare_in) {
  items = static_cast<void **>(allocate(sizeof(void *) * (initial_capacity + 2)));
  if (!items) {
    library_code_notify("Error in SortedVoidHeap(), initial heap alloc failed.", report_allocation,
                        report_from_general);
    return;
  }
  capacity = initial_capacity;
}

SortedVoidHeap::~SortedVoidHeap() {
  free(items);
  items = nullptr;
}

void SortedVoidHeap::reset(compare_function compare_in) {
  count = 0;
  compare = compare_in;
}

void SortedVoidHeap::store(void *item) {
  if (!item) return;
  if (count + 1 >= capacity) {
    // 254, 510, 1022, ...; a capacity that would overflow counts as a failed allocation.
    const int larger = capacity <= (INT_MAX - 4) / 2 ? 2 * capacity + 2 : -1;
    void **array = larger > 0 ? static_cast<void **>(allocate(sizeof(void *) * (static_cast<size_t>(larger) + 2)))
                              : nullptr;
    if (!array) {
      char message[1024];
      snprintf(message, sizeof message, "Error in SortedVoidHeap::store(), unable to allocate heap of size %d.",
               larger);
      library_code_notify(message, report_allocation, report_from_general);
      return;
    }
    if (count > 0) memcpy(array + 1, items + 1, sizeof(void *) * static_cast<size_t>(count));
    free(items);
    items = array;
    capacity = larger;
  }
  int k = ++count;
  items[k] = item;
  while (k > 1 && compare(items[k], items[k / 2]) < 0) {
    void *swap = items[k];
    items[k] = items[k / 2];
    items[k / 2] = swap;
    k /= 2;
  }
}

void *SortedVoidHeap::get() {
  if (count <= 0) return nullptr;
  void *top = items[1];
  const int last = count;
  // The last item is copied to the top but also stays in slot `last` during the sift, so the loop
  // may compare it with itself, which ends the sift when compare gives 0.
  items[1] = items[last];
  if (last == 1) {
    count = 0;
    return top;
  }
  int k = 1;
  while (2 * k <= last) {
    int c = 2 * k;
    if (c + 1 <= last && compare(items[c], items[c + 1]) > 0) c++;
    if (compare(items[c], items[k]) >= 0) break;
    void *swap = items[c];
    items[c] = items[k];
    items[k] = swap;
    k = c;
  }
  count = last - 1;
  return top;
}
