// The User-Agent field every HTTP request of this process carries (to the
// server and, for a tunnel, to the proxy): "<product>/<version> (<system>;
// <architecture>)", as in "ostrand-launcher/1.096-mst-alpha1 (Linux;
// x86_64)". It lets an admin count installations per build and launcher
// version in the server's log; it names nothing of the player, the machine
// or the installation's id.
//
// Set once at start-up, before any thread sends a request; read by every
// thread afterwards without a lock. Until it is set, requests carry no
// User-Agent field.
#pragma once

// Sets the text from the product and version and the running system's name
// and architecture (uname). A null product clears it (no field).
void zarn_set_user_agent(const char *product, const char *version);

class Buffer;

// The text, or "" when none is set.
const char *zarn_user_agent();
// Appends "User-Agent: <text>\r\n" to a request head, or nothing when none
// is set.
void zarn_append_user_agent_field(Buffer *head);
