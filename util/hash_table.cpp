/*
 * A chained hash table that stores pointers to the caller's things and finds them through the
 * three functions given to the constructor. It owns its buckets and nodes but does not free the
 * things, so a thing must be removed before its memory goes away. add links new nodes at the head
 * of a chain and doubles the table when it gets crowded; get, remove and add pick the bucket with
 * the same mask. Without a bucket array, lookups find nothing and add only reports.
 */
#include "util/hash_table.h"

#include <cstdio>
#include <cstdlib>

#include "util/report_sink.h"

// Supplies both bucket arrays and nodes. These are released with free, so a replacement must
// return memory that free accepts.
void *(*VoidPointerHashTable::allocate)(size_t size) = malloc;

namespace {

hash_table_node **new_bucket_array(uint32_t size) {
  hash_table_node **array =
      static_cast<hash_table_node **>(VoidPointerHashTable::allocate(sizeof(hash_table_node *) * size));
  if (array)
    for (uint32_t i = 0; i < size; i++) array[i] = nullptr;
  return array;
}

void free_chains(hash_table_node **buckets, uint32_t capacity) {
  for (uint32_t i = 0; i < capacity; i++) {
    hash_table_node *node = buckets[i];
    while (node) {
      hash_table_node *next = node->next;
      free(node);
      node = next;
    }
    buckets[i] = nullptr;
  }
}

const uint32_t hash_seed = 1564184925u;

uint32_t hash_step(uint32_t h, unsigned char c) {
  h += c;
  h *= 1025u;
  return h ^ (h >> 6);
}

uint32_t hash_final(uint32_t h) {
  h *= 9u;
  h ^= h >> 11;
  return h * 32769u;
}

}  // namespace

VoidPointerHashTable::VoidPointerHashTable(thing_hash_function thing_hash_in, key_hash_function key_hash_in,
                                           key_compare_function key_compare_in)
    : buckets(nullptr),
      capacity(0),
      mask(0),
      count(0),
      thing_hash(thing_hash_in),
      key_hash(key_hash_in),
      key_compare(key_compare_in) {
  buckets = new_bucket_array(initial_capacity);
  if (!buckets) {
    library_code_notify("Error in VoidPointerHashTable(), initial table alloc failed.", report_allocation,
                        report_from_general);
    return;
  }
  capacity = initial_capacity;
  // Masking stands in for a modulus, which holds only while the capacity is a power of two;
  // doubling preserves that.
  mask = capacity - 1;
}

VoidPointerHashTable::~VoidPointerHashTable() {
  thing_hash = nullptr;
  key_hash = nullptr;
  key_compare = nullptr;
  if (buckets) {
    free_chains(buckets, capacity);
    free(buckets);
  }
  buckets = nullptr;
  count = 0;
  capacity = 0;
  mask = 0;
}

void VoidPointerHashTable::add(hash_table_thing *thing) {
  if (!buckets) {
    library_code_notify("Error in VoidPointerHashTable::add(), no bucket table.", report_error, report_from_general);
    return;
  }
  // This must come before the bucket is computed, since growing changes the mask. At capacity 16
  // the table grows when an add finds nine entries already there.
  if (count > capacity / 2) expand_hash_table();
  const uint32_t h = thing_hash(thing);
  const uint32_t bucket = h & mask;
  int chain = 0;
  for (hash_table_node *node = buckets[bucket]; node; node = node->next, chain++) {
    // Duplicates are recognised by address, not by key. Two things with equal keys can both be
    // stored, and get returns whichever stands first in the chain.
    if (node->thing == thing) {
      library_code_notify("Error in VoidPointerHashTable::add(), attempt to add duplicate thing.", report_error,
                          report_from_general);
      return;
    }
  }
  if (chain >= long_chain_report) {
    char message[1024];
    snprintf(message, sizeof message, "Error in VoidPointerHashTable::add(), found %d things in bucket %d.", chain,
             static_cast<int>(bucket));
    library_code_notify(message, report_performance, report_from_general);
  }
  hash_table_node *node = static_cast<hash_table_node *>(allocate(sizeof(hash_table_node)));
  if (!node) {
    library_code_notify("Error in VoidPointerHashTable::add(), node alloc failed.", report_allocation,
                        report_from_general);
    return;
  }
  // The full hash is kept so that growing can redistribute nodes without calling thing_hash again.
  node->hash = h;
  node->thing = thing;
  node->next = buckets[bucket];
  buckets[bucket] = node;
  count++;
}

hash_table_thing *VoidPointerHashTable::get(hash_table_key *key) {
  if (!buckets) return nullptr;
  // key_hash must give a key the same value that thing_hash gives its thing, or the search looks
  // in the wrong bucket.
  for (hash_table_node *node = buckets[key_hash(key) & mask]; node; node = node->next)
    if (key_compare(node->thing, key)) return node->thing;
  return nullptr;
}

int VoidPointerHashTable::remove(hash_table_thing *thing) {
  if (!buckets) return 0;
  // Walking the links rather than the nodes lets the head and later nodes be unlinked alike. The
  // hash is computed anew, so a thing whose key changed after add may not be found.
  for (hash_table_node **link = &buckets[thing_hash(thing) & mask]; *link; link = &(*link)->next) {
    hash_table_node *node = *link;
    if (node->thing == thing) {
      *link = node->next;
      free(node);
      count--;
      return 1;
    }
  }
  return 0;
}

void VoidPointerHashTable::clear() {
  if (buckets) free_chains(buckets, capacity);
  count = 0;
}

void VoidPointerHashTable::expand_hash_table() {
  if (!buckets) return;
  const uint32_t new_capacity = capacity * 2;
  // A capacity that no longer doubles within 32 bits counts as a failed allocation.
  hash_table_node **larger = new_capacity > capacity ? new_bucket_array(new_capacity) : nullptr;
  // The old table is still untouched here, so a failure costs only longer chains, and the next add
  // over the limit tries again.
  if (!larger) {
    char message[1024];
    snprintf(message, sizeof message,
             "Error in VoidPointerHashTable::expand_hash_table(), unable to allocate table of size %d.  Using old "
             "table.",
             static_cast<int>(new_capacity));
    library_code_notify(message, report_warning, report_from_general);
    return;
  }
  const uint32_t new_mask = new_capacity - 1;
  for (uint32_t i = 0; i < capacity; i++) {
    hash_table_node *node = buckets[i];
    while (node) {
      hash_table_node *next = node->next;
      // Going from 16 to 32 buckets, hash 5 stays in bucket 5 while hash 21 moves from 5 to 21.
      // Nodes are relinked, not copied, and those sharing a new bucket end up in reverse order.
      hash_table_node **head = &larger[node->hash & new_mask];
      node->next = *head;
      *head = node;
      node = next;
    }
  }
  free(buckets);
  buckets = larger;
  capacity = new_capacity;
  mask = new_mask;
}

uint32_t calc_string_uint32_hash(const char *text) {
  uint32_t h = hash_seed;
  uint32_t n = 0;
  if (text)
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++, n++) h = hash_step(h, *p);
  // Mixes in the length, lowest byte first. Null and an empty text both have length 0 and hash
  // alike.
  for (int i = 0; i < 4; i++) h = hash_step(h, static_cast<unsigned char>(n >> (8 * i)));
  return hash_final(h);
}

uint32_t calc_data_uint32_hash(const void *data, int length) {
  if (!data || length < 0) length = 0;
  // Here the length goes into the seed instead of the end, so this hash is not interchangeable
  // with calc_string_uint32_hash for the same characters.
  uint32_t h = hash_seed + static_cast<uint32_t>(length);
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  for (int i = 0; i < length; i++) h = hash_step(h, bytes[i]);
  return hash_final(h);
}
