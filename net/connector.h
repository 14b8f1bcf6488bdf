// The one way this program opens a TCP connection to a server: Happy
// Eyeballs (RFC 8305) over every address of its name. The first address is
// tried at once; while none has connected the next one starts every
// stagger_ms (250 ms), the families alternating (the first address's family,
// then the other, and so on); an address that fails (refused, unreachable)
// gives way to the next at once. The first connection to complete wins and
// every other attempt is closed. Everything is bounded by the connect budget
// and by the phase deadline, whichever comes first.
//
// The caller gets the connected descriptor and owns it (hand it to
// zarn_tcp_socket::adopt_connected_socket); the connector keeps nothing.
// Stateless; any thread; it blocks its caller for at most the budget.
#pragma once

#include <sys/socket.h>

#include "net/address_list.h"

class Buffer;

// How one attempt went, in the order the attempts were started.
struct zarn_connect_attempt {
  enum outcome_type {
    attempt_connected = 1,  // this one won
    attempt_failed = 2,     // the address refused or could not be reached (error_code)
    attempt_abandoned = 3   // closed unfinished: another won, or time ran out
  };
  int address_index;  // into the address list given
  int started_ms;     // since the connect began
  int ended_ms;
  int outcome;
  int error_code;     // portable code (net/net_socket.h) of a failed attempt, else 0
};

struct zarn_connect_report {
  enum { capacity = zarn_address_list::capacity };
  zarn_connect_attempt attempts[capacity];
  int count;
  int winner;  // index into attempts, or -1
};

enum zarn_connect_result {
  connect_done = 1,        // a descriptor was returned
  connect_all_failed = 2,  // every address failed (the report says how)
  connect_out_of_time = 3, // the budget or the deadline passed first
  connect_no_address = 4   // the list was empty
};

// The bounds of one connect, as values: budget_ms from the call on (at
// least 1), deadline_ms an absolute time on zarn_monotonic_ms() (0: none),
// stagger_ms between attempt starts (RFC 8305 recommends 250).
struct zarn_connect_limits {
  int budget_ms;
  long long deadline_ms;
  int stagger_ms;
};

// Connects to the first address that answers, as described above. On
// connect_done *descriptor holds the connected, non-blocking socket (counted
// in zarn_network_socket::total_open_socket_count until it is closed), else
// -1. report may be null.
zarn_connect_result zarn_connect_first(const zarn_address_list &addresses, const zarn_connect_limits &limits,
                                       int *descriptor, zarn_connect_report *report);

// The addresses in the order the connector tries them: the first one, then
// the families alternating, each family in the order given. order[i] is an
// index into the list; returns the count.
int zarn_connect_order(const zarn_address_list &addresses, int *order);

// Appends one line per attempt ("[::1]:8080 failed after 0 ms (connection
// refused)"), for reports and tests.
void zarn_connect_report_text(const zarn_address_list &addresses, const zarn_connect_report &report, Buffer *out);
