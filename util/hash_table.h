// Chained hash table of caller-owned pointers ("things"), driven by caller
// functions for the hash of a thing, the hash of a lookup key and the match of
// a thing against a key; plus the two 32-bit hash functions offered for it.
// The table owns its bucket array and its nodes, never the things.
#pragma once

#include <cstddef>
#include <cstdint>

struct hash_table_thing;
struct hash_table_key;

struct hash_table_node {
  uint32_t hash;  // thing hash computed when the thing was added
  hash_table_thing *thing;
  hash_table_node *next;
};

class VoidPointerHashTable {
 public:
  typedef uint32_t (*thing_hash_function)(hash_table_thing *thing);
  typedef uint32_t (*key_hash_function)(hash_table_key *key);
  typedef int (*key_compare_function)(hash_table_thing *thing, hash_table_key *key);

  enum { initial_capacity = 256, long_chain_report = 51 };

  VoidPointerHashTable(thing_hash_function thing_hash, key_hash_function key_hash,
                       key_compare_function key_compare);
  ~VoidPointerHashTable();
  VoidPointerHashTable(const VoidPointerHashTable &) = delete;
  VoidPointerHashTable &operator=(const VoidPointerHashTable &) = delete;

  // Stores the thing; the very same pointer twice is refused with a report.
  void add(hash_table_thing *thing);
  // The most recently added thing that matches the key, or null.
  hash_table_thing *get(hash_table_key *key);
  // Removes that very pointer: 1 if it was stored, else 0.
  int remove(hash_table_thing *thing);
  // Removes every thing; the bucket array and capacity stay.
  void clear();
  // Doubles the bucket count, moving nodes by their stored hash. When the
  // larger array cannot be had the table keeps its old one (with a report).
  void expand_hash_table();

  // Every allocation of the table (bucket arrays and nodes) goes through this
  // function, malloc by default (whatever it returns is released with free);
  // tests swap it to make allocations fail.
  // Allocation failures never leave a null array in use:
  // - no initial bucket array: reported, capacity stays 0 and the table
  //   refuses every add (with a report), finds nothing and removes nothing;
  // - no larger bucket array: reported, the table works on with the old one;
  // - no node: reported ("Error in VoidPointerHashTable::add(), node alloc
  //   failed.", category 1) and the thing is not stored.
  static void *(*allocate)(size_t size);

  hash_table_node **buckets;
  uint32_t capacity;
  uint32_t mask;
  uint32_t count;
  thing_hash_function thing_hash;
  key_hash_function key_hash;
  key_compare_function key_compare;
};

// Jenkins one-at-a-time hash, seeded, with the text's length mixed in last.
uint32_t calc_string_uint32_hash(const char *text);
// The same over `length` bytes, the length added to the seed; length >= 0.
uint32_t calc_data_uint32_hash(const void *data, int length);
