#include "updater/manifest_names.h"

#include <cstring>

#include "util/buffer.h"

const char kvu_pending_removals_name[] = "pending_removals.lst";

namespace {

// The launcher's own files in the managed directory (see the header).
const char *const launcher_file_names[] = {"update_manifest.lst", "download.tmp", "lock.tmp",
                                           kvu_pending_removals_name, "deltas"};

bool is_separator(char c) { return c == '/' || c == '\\'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// 1 when the component (length bytes) is the own name, or the own name
// followed by '.' and more, ignoring ASCII case.
bool is_own_name(const char *component, size_t length, const char *own) {
  size_t own_length = strlen(own);
  if (length < own_length || (length > own_length && component[own_length] != '.')) return false;
  for (size_t i = 0; i < own_length; ++i)
    if (lower(component[i]) != own[i]) return false;
  return true;
}

}  // namespace

int kvu_is_safe_manifest_name(const char *name) {
  if (!name || !*name || *name == ' ' || strlen(name) > static_cast<size_t>(kvu_manifest_name_limit)) return 0;
  const char *component = name;
  for (const char *p = name;; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0 || is_separator(c)) {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return 0;
      if (c == 0) break;
      component = p + 1;
    } else if (c < 0x20 || c == 0x7f) {
      return 0;
    }
  }
  return !kvu_is_launcher_file_name(name);
}

int kvu_is_launcher_file_name(const char *name) {
  if (!name) return 1;
  // The first component that names something: "", "." and the separators
  // before it lead to the same directory.
  const char *p = name;
  for (;;) {
    while (is_separator(*p)) ++p;
    if (p[0] == '.' && (p[1] == 0 || is_separator(p[1])))
      ++p;
    else
      break;
  }
  if (!*p) return 1;
  size_t length = 0;
  while (p[length] && !is_separator(p[length])) ++length;
  for (const char *own : launcher_file_names)
    if (is_own_name(p, length, own)) return 1;
  return 0;
}

int kvu_is_beta_manifest_name(const char *name) { return name && strstr(name, "beta") ? 1 : 0; }

void kvu_managed_file_path(Buffer *out, const char *directory, const char *name) {
  if (directory && *directory) {
    out->append(directory);
    out->append("/");
  } else {
    while (*name == '/') ++name;
  }
  out->append(name);
}

void kvu_append_printable_name(Buffer *out, const char *name) {
  if (!name) {
    out->append(name);
    return;
  }
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    out->append_char(*p < 0x20 || *p == 0x7f ? '?' : static_cast<char>(*p));
}

void kvu_quote_name(Buffer *out, const char *prefix, const char *name, const char *suffix) {
  out->reset();
  out->append(prefix);
  kvu_append_printable_name(out, name);
  out->append(suffix);
}
