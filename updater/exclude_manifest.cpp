#include "updater/exclude_manifest.h"

#include <cstdio>
#include <cstring>

#include "util/buffer.h"
#include "util/record_file.h"

kvu_exclude_manifest::~kvu_exclude_manifest() {
  while (head) {
    kvu_file_manifest_entry *next = head->next;
    delete head;
    head = next;
  }
}

int kvu_exclude_manifest::load_file(const char *path) {
  FILE *file = path ? fopen(path, "rb") : nullptr;
  if (!file) return -1;
  kvu_file_manifest_entry **tail = &head;
  while (*tail) tail = &(*tail)->next;
  int added = 0;
  char line[1024];
  while (fget_line(file, line, sizeof line) > 0) {
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0 || *p == '#') continue;
    kvu_file_manifest_entry *entry = new kvu_file_manifest_entry;
    entry->name = zarn_string_dup(p);
    *tail = entry;
    tail = &entry->next;
    ++added;
  }
  fclose(file);
  return added;
}

int kvu_exclude_manifest::contains(const kvu_file_manifest_entry *entry) const {
  if (!entry || !entry->name) return 0;
  for (const kvu_file_manifest_entry *e = head; e; e = e->next)
    if (e->name && strcmp(e->name, entry->name) == 0) return 1;
  return 0;
}
