// The Happy Eyeballs connector against real loopback sockets: a listener
// that accepts, a port with no listener (refuses at once) and a listener
// whose backlog is full (drops the attempt, as a blackholed server does).
#include "net/connector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/net_socket.h"
#include "tests/support/blackhole_listener.h"
#include "util/buffer.h"

namespace {

// A listening socket on the loopback address of the family; the kernel
// completes connects to it without anyone calling accept.
class live_listener {
 public:
  explicit live_listener(int family) {
    fd = socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
      reinterpret_cast<sockaddr_in6 *>(&address)->sin6_family = AF_INET6;
      reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr = in6addr_loopback;
      length = sizeof(sockaddr_in6);
    } else {
      reinterpret_cast<sockaddr_in *>(&address)->sin_family = AF_INET;
      reinterpret_cast<sockaddr_in *>(&address)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(sockaddr_in);
    }
    bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    listen(fd, 16);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
  }
  ~live_listener() { close(fd); }
  int fd;
  int port = 0;
};

// A port on the family's loopback address with no listener: a connect is refused at once.
int refusing_port(int family) {
  live_listener probe(family);
  return probe.port;  // closed again when probe goes
}

void add(zarn_address_list *list, const char *literal, int port) {
  ASSERT_EQ(1, zarn_address_list_add_literal(list, literal, port)) << literal;
}

std::string describe(const zarn_address_list &list, const zarn_connect_report &report) {
  Buffer text;
  zarn_connect_report_text(list, report, &text);
  return text.text();
}

const zarn_connect_limits limits = {3000, 0, 250};

TEST(connector, attempts_alternate_families_starting_with_the_first_address) {
  struct row {
    const char *addresses[6];
    const char *order;
  } rows[] = {
      {{"::1", "::2", "127.0.0.1", "127.0.0.2", nullptr}, "0 2 1 3"},
      {{"127.0.0.1", "::1", "::2", "::3", nullptr}, "0 1 2 3"},
      {{"127.0.0.1", "127.0.0.2", "::1", nullptr}, "0 2 1"},
      {{"::1", "::2", nullptr}, "0 1"},
      {{nullptr}, ""},
  };
  for (const row &r : rows) {
    zarn_address_list list;
    zarn_address_list_clear(&list);
    for (int i = 0; r.addresses[i]; ++i) add(&list, r.addresses[i], 80);
    int order[zarn_address_list::capacity];
    int n = zarn_connect_order(list, order);
    std::string got;
    for (int i = 0; i < n; ++i) got += (i ? " " : "") + std::to_string(order[i]);
    EXPECT_EQ(r.order, got) << r.order;
  }
}

TEST(connector, a_refusing_first_address_gives_way_to_the_next_at_once) {
  live_listener live(AF_INET);
  zarn_address_list list;
  zarn_address_list_clear(&list);
  add(&list, "127.0.0.1", refusing_port(AF_INET));
  add(&list, "127.0.0.1", live.port);
  zarn_connect_report report;
  int fd = -1;
  const int open_before = zarn_network_socket::total_open_socket_count;
  ASSERT_EQ(connect_done, zarn_connect_first(list, limits, &fd, &report)) << describe(list, report);
  ASSERT_EQ(2, report.count) << describe(list, report);
  EXPECT_EQ(zarn_connect_attempt::attempt_failed, report.attempts[0].outcome);
  EXPECT_EQ(zarn_net_error_refused, report.attempts[0].error_code);
  EXPECT_EQ(1, report.winner);
  EXPECT_EQ(1, report.attempts[1].address_index);
  // Not after the 250 ms stagger: the refusal handed over at once.
  EXPECT_LT(report.attempts[1].started_ms, 200) << describe(list, report);
  EXPECT_EQ(open_before + 1, zarn_network_socket::total_open_socket_count);
  zarn_network_socket winner;
  winner.descriptor = fd;
  winner.close();
}

TEST(connector, a_dropping_ipv6_address_is_overtaken_by_ipv4_after_the_stagger) {
  blackhole_listener dead(AF_INET6);
  ASSERT_TRUE(dead.ready());
  live_listener live(AF_INET);
  zarn_address_list list;
  zarn_address_list_clear(&list);
  add(&list, "::1", dead.port());
  add(&list, "127.0.0.1", live.port);
  zarn_connect_report report;
  int fd = -1;
  const int open_before = zarn_network_socket::total_open_socket_count;
  ASSERT_EQ(connect_done, zarn_connect_first(list, limits, &fd, &report)) << describe(list, report);
  ASSERT_EQ(2, report.count) << describe(list, report);
  EXPECT_EQ(0, report.attempts[0].address_index);
  EXPECT_EQ(zarn_connect_attempt::attempt_abandoned, report.attempts[0].outcome);
  EXPECT_EQ(1, report.winner);
  // The IPv4 attempt started when the stagger had passed, not before, and
  // won well within 300 ms of the start.
  EXPECT_GE(report.attempts[1].started_ms, 240) << describe(list, report);
  EXPECT_LT(report.attempts[1].ended_ms, 300 + 200) << describe(list, report);
  // Only the winner is left open.
  EXPECT_EQ(open_before + 1, zarn_network_socket::total_open_socket_count);
  zarn_network_socket winner;
  winner.descriptor = fd;
  winner.close();
}

// An attempt that fails after it was pending (its SYN dropped, then refused
// when its port stops listening), while another is still pending, gives way
// to the next address at once, not after the stagger.
TEST(connector, an_attempt_failing_after_it_was_pending_starts_the_next_at_once) {
  blackhole_listener silent(AF_INET), closing(AF_INET);
  ASSERT_TRUE(silent.ready());
  ASSERT_TRUE(closing.ready());
  live_listener live(AF_INET);
  zarn_address_list list;
  zarn_address_list_clear(&list);
  add(&list, "127.0.0.1", silent.port());
  add(&list, "127.0.0.1", closing.port());
  add(&list, "127.0.0.1", live.port);
  // The second attempt starts at 3 s and fails with its next SYN, about 1 s
  // later: well before the third one's turn at 6 s.
  const zarn_connect_limits slow_stagger = {12000, 0, 3000};
  std::thread closer([&] {
    usleep(3300 * 1000);
    closing.stop_listening();
  });
  zarn_connect_report report;
  int fd = -1;
  const zarn_connect_result result = zarn_connect_first(list, slow_stagger, &fd, &report);
  closer.join();
  ASSERT_EQ(connect_done, result) << describe(list, report);
  ASSERT_EQ(3, report.count) << describe(list, report);
  EXPECT_EQ(zarn_connect_attempt::attempt_failed, report.attempts[1].outcome) << describe(list, report);
  EXPECT_LT(report.attempts[1].ended_ms, 5500) << describe(list, report);
  EXPECT_LT(report.attempts[2].started_ms - report.attempts[1].ended_ms, 200) << describe(list, report);
  EXPECT_EQ(2, report.winner);
  zarn_network_socket winner;
  winner.descriptor = fd;
  winner.close();
}

// Two attempts pending, and the earlier one connects first: it wins, its
// socket carries the bytes of its server, and it alone stays open.
TEST(connector, the_earlier_of_two_pending_attempts_connecting_first_wins) {
  blackhole_listener first(AF_INET), second(AF_INET);
  ASSERT_TRUE(first.ready());
  ASSERT_TRUE(second.ready());
  zarn_address_list list;
  zarn_address_list_clear(&list);
  add(&list, "127.0.0.1", first.port());
  add(&list, "127.0.0.1", second.port());
  const zarn_connect_limits quick_stagger = {8000, 0, 200};
  std::thread opener([&] {
    usleep(500 * 1000);  // both pending by now
    first.let_in();
  });
  zarn_connect_report report;
  int fd = -1;
  const int open_before = zarn_network_socket::total_open_socket_count;
  const zarn_connect_result result = zarn_connect_first(list, quick_stagger, &fd, &report);
  opener.join();
  ASSERT_EQ(connect_done, result) << describe(list, report);
  ASSERT_EQ(2, report.count) << describe(list, report);
  EXPECT_EQ(0, report.winner) << describe(list, report);
  EXPECT_EQ(0, report.attempts[report.winner].address_index);
  EXPECT_EQ(zarn_connect_attempt::attempt_abandoned, report.attempts[1].outcome) << describe(list, report);
  EXPECT_EQ(open_before + 1, zarn_network_socket::total_open_socket_count);
  int served = first.accept_one(2000);
  ASSERT_GE(served, 0);
  ASSERT_EQ(5, write(served, "first", 5));
  char received[8] = {};
  pollfd readable{fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&readable, 1, 2000));
  EXPECT_EQ(5, read(fd, received, sizeof received));
  EXPECT_STREQ("first", received);
  close(served);
  zarn_network_socket winner;
  winner.descriptor = fd;
  winner.close();
}

TEST(connector, nothing_answering_ends_within_the_budget_or_the_deadline) {
  blackhole_listener dead4(AF_INET);
  blackhole_listener dead6(AF_INET6);
  ASSERT_TRUE(dead4.ready() && dead6.ready());
  zarn_address_list list;
  zarn_address_list_clear(&list);
  add(&list, "::1", dead6.port());
  add(&list, "127.0.0.1", dead4.port());
  struct row {
    int budget_ms;
    int deadline_in_ms;  // 0: no deadline
    int stagger_ms;
    int within_ms;
  } rows[] = {
      {400, 0, 250, 400},
      {5000, 300, 100, 300},
  };
  for (const row &r : rows) {
    const zarn_connect_limits limits = {r.budget_ms, r.deadline_in_ms ? zarn_monotonic_ms() + r.deadline_in_ms : 0,
                                        r.stagger_ms};
    zarn_connect_report report;
    int fd = 7;
    const int open_before = zarn_network_socket::total_open_socket_count;
    long long start = zarn_monotonic_ms();
    EXPECT_EQ(connect_out_of_time, zarn_connect_first(list, limits, &fd, &report)) << describe(list, report);
    long long took = zarn_monotonic_ms() - start;
    EXPECT_GE(took, r.within_ms - 50);
    EXPECT_LT(took, r.within_ms + 200);
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(2, report.count) << describe(list, report);
    EXPECT_EQ(-1, report.winner);
    EXPECT_EQ(open_before, zarn_network_socket::total_open_socket_count);
  }
}

TEST(connector, every_address_refusing_fails_at_once_and_an_empty_list_fails) {
  zarn_address_list list;
  zarn_address_list_clear(&list);
  add(&list, "::1", refusing_port(AF_INET6));
  add(&list, "127.0.0.1", refusing_port(AF_INET));
  zarn_connect_report report;
  int fd = -1;
  long long start = zarn_monotonic_ms();
  EXPECT_EQ(connect_all_failed, zarn_connect_first(list, limits, &fd, &report));
  EXPECT_LT(zarn_monotonic_ms() - start, 200);
  EXPECT_EQ(2, report.count);
  EXPECT_NE(std::string::npos, describe(list, report).find("failed at")) << describe(list, report);
  zarn_address_list_clear(&list);
  EXPECT_EQ(connect_no_address, zarn_connect_first(list, limits, &fd, &report));
  EXPECT_EQ(-1, fd);
}

}  // namespace
