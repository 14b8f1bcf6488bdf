#include "net/connector.h"

#include <errno.h>
#include <poll.h>

#include <cstring>

#include "net/net_socket.h"
#include "util/buffer.h"

namespace {

struct pending_attempt {
  zarn_network_socket socket;
  int report_index;
};


void record_end(zarn_connect_report *report, int index, int outcome, int code, int elapsed) {
  report->attempts[index].outcome = outcome;
  report->attempts[index].error_code = code;
  report->attempts[index].ended_ms = elapsed;
}

// Opens a socket for the address and starts its connect. 1 pending, 2
// connected at once, 0 failed (*code set).
int start_attempt(const zarn_address_list &addresses, int index, zarn_network_socket *socket, int *code) {
  const struct sockaddr *address = reinterpret_cast<const struct sockaddr *>(&addresses.addresses[index]);
  if (!socket->open(address->sa_family, SOCK_STREAM, 0)) {
    *code = zarn_network_socket::get_error_value();
    return 0;
  }
  socket->set_nonblocking();
  *code = socket->connect(address, addresses.lengths[index]);
  if (*code == 0) return 2;
  if (zarn_network_socket::is_generic_retry_error_code(*code) || *code == zarn_net_error_already) return 1;
  socket->close();
  return 0;
}

}  // namespace

int zarn_connect_order(const zarn_address_list &addresses, int *order) {
  if (addresses.count <= 0) return 0;
  const int first_family = addresses.addresses[0].ss_family;
  int same[zarn_address_list::capacity], other[zarn_address_list::capacity];
  int same_count = 0, other_count = 0;
  for (int i = 0; i < addresses.count; ++i) {
    if (addresses.addresses[i].ss_family == first_family)
      same[same_count++] = i;
    else
      other[other_count++] = i;
  }
  int n = 0;
  for (int s = 0, o = 0; s < same_count || o < other_count;) {
    if (s < same_count) order[n++] = same[s++];
    if (o < other_count) order[n++] = other[o++];
  }
  return n;
}

zarn_connect_result zarn_connect_first(const zarn_address_list &addresses, const zarn_connect_limits &limits,
                                       int *descriptor, zarn_connect_report *report) {
  zarn_connect_report scratch;
  if (!report) report = &scratch;
  report->count = 0;
  report->winner = -1;
  *descriptor = -1;
  int order[zarn_address_list::capacity];
  const int total = zarn_connect_order(addresses, order);
  if (total == 0) return connect_no_address;

  const long long start = zarn_monotonic_ms();
  long long end = start + (limits.budget_ms > 0 ? limits.budget_ms : 1);
  if (limits.deadline_ms > 0 && limits.deadline_ms < end) end = limits.deadline_ms;
  const int stagger = limits.stagger_ms > 0 ? limits.stagger_ms : 250;

  pending_attempt pending[zarn_address_list::capacity];
  int pending_count = 0;
  int next = 0;
  long long next_start = start;
  int winner_slot = -1;
  int winner_descriptor = -1;

  while (winner_descriptor < 0) {
    long long now = zarn_monotonic_ms();
    if (now >= end) break;
    // Start the next address when its turn has come, or at once when nothing is pending.
    if (next < total && (pending_count == 0 || now >= next_start)) {
      zarn_connect_attempt &attempt = report->attempts[report->count];
      attempt = {order[next], static_cast<int>(now - start), 0, 0, 0};
      pending_attempt &slot = pending[pending_count];
      int code = 0;
      int started = start_attempt(addresses, order[next], &slot.socket, &code);
      ++next;
      slot.report_index = report->count++;
      if (started == 0) {
        record_end(report, slot.report_index, zarn_connect_attempt::attempt_failed, code, static_cast<int>(now - start));
        continue;  // gives way to the next at once
      }
      ++pending_count;
      next_start = now + stagger;
      if (started == 2) {
        winner_slot = pending_count - 1;
        winner_descriptor = slot.socket.descriptor;
        break;
      }
      continue;
    }
    if (pending_count == 0) break;  // every address has failed

    long long wake = end;
    if (next < total && next_start < wake) wake = next_start;
    pollfd entries[zarn_address_list::capacity];
    for (int i = 0; i < pending_count; ++i) entries[i] = {pending[i].socket.descriptor, POLLOUT, 0};
    int ready = poll(entries, static_cast<nfds_t>(pending_count), static_cast<int>(wake > now ? wake - now : 0));
    if (ready <= 0) continue;
    now = zarn_monotonic_ms();
    for (int i = 0; i < pending_count && winner_descriptor < 0;) {
      if (!entries[i].revents) {
        ++i;
        continue;
      }
      int code = zarn_connect_outcome(pending[i].socket.descriptor);
      if (code == 0) {
        winner_slot = i;
        winner_descriptor = pending[i].socket.descriptor;
        break;
      }
      record_end(report, pending[i].report_index, zarn_connect_attempt::attempt_failed, code, static_cast<int>(now - start));
      pending[i].socket.close();
      // Keep the pending slots and their poll entries side by side.
      --pending_count;
      pending[i] = pending[pending_count];
      entries[i] = entries[pending_count];
      next_start = now;
    }
  }

  const int elapsed = static_cast<int>(zarn_monotonic_ms() - start);
  for (int i = 0; i < pending_count; ++i) {
    if (i == winner_slot) {
      report->winner = pending[i].report_index;
      record_end(report, pending[i].report_index, zarn_connect_attempt::attempt_connected, 0, elapsed);
      continue;
    }
    record_end(report, pending[i].report_index, zarn_connect_attempt::attempt_abandoned, 0, elapsed);
    pending[i].socket.close();
  }
  if (winner_descriptor >= 0) {
    *descriptor = winner_descriptor;
    return connect_done;
  }
  return next >= total && pending_count == 0 ? connect_all_failed : connect_out_of_time;
}

void zarn_connect_report_text(const zarn_address_list &addresses, const zarn_connect_report &report, Buffer *out) {
  static const char *const outcome_words[] = {"?", "connected", "failed", "abandoned"};
  for (int i = 0; i < report.count; ++i) {
    const zarn_connect_attempt &attempt = report.attempts[i];
    zarn_address_text(reinterpret_cast<const struct sockaddr *>(&addresses.addresses[attempt.address_index]), out);
    int outcome = attempt.outcome >= 1 && attempt.outcome <= 3 ? attempt.outcome : 0;
    buffer_append_format(out, " started at %d ms, %s at %d ms", attempt.started_ms, outcome_words[outcome],
                         attempt.ended_ms);
    if (attempt.outcome == zarn_connect_attempt::attempt_failed)
      buffer_append_format(out, " (%s)", zarn_network_socket::get_error_code_string(attempt.error_code));
    out->append("\n");
  }
}
