#include "net/user_agent.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "util/buffer.h"

namespace {

// Written once at start-up, read-only afterwards (see the header).
char agent[256];

// Appends the word with anything but letters, digits and ".-_" dropped, so
// that a field value never holds a blank, a parenthesis or a line end.
void append_token(Buffer *out, const char *word) {
  for (const char *p = word; *p; ++p)
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || strchr(".-_", *p))
      out->append_char(*p);
}

}  // namespace

void zarn_set_user_agent(const char *product, const char *version) {
  agent[0] = 0;
  if (!product) return;
  struct utsname system;
  if (uname(&system) != 0) {
    strcpy(system.sysname, "unknown");
    strcpy(system.machine, "unknown");
  }
  Buffer text;
  append_token(&text, product);
  text.append("/");
  append_token(&text, version ? version : "");
  text.append(" (");
  append_token(&text, system.sysname);
  text.append("; ");
  append_token(&text, system.machine);
  text.append(")");
  snprintf(agent, sizeof agent, "%s", text.text());
}

const char *zarn_user_agent() { return agent; }

void zarn_append_user_agent_field(Buffer *head) {
  if (!agent[0]) return;
  head->append("User-Agent: ");
  head->append(agent);
  head->append("\r\n");
}
