#include "net/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/tls_settings.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// The port stays 0. For bind that means the kernel picks one; the socket under test gets its port
// as a separate argument, so only code that passes this struct to a plain ::connect has to fill in
// sin_port.
struct sockaddr_in loopback_address() {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The far end of a test connection, in plain POSIX calls: a listener on
// 127.0.0.1 at a port the OS picked.
struct peer_listener {
  // Closed by the destructor when it is not negative.
  int fd = -1;
  int port = 0;
  // A constructor can't return a failure, so port stays 0 when a step fails, and the fixture's
  // SetUp checks for that.
  explicit peer_listener(int backlog = 8) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopback_address();
    socklen_t length = sizeof a;
    // The order matters: bind on port 0 assigns the real port, and getsockname then overwrites the
    // struct with it. The first failing step skips the rest.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~peer_listener() {
    if (fd >= 0) ::close(fd);
  }
  // The next incoming connection within the limit, or -1.
  int accept_one(int time_limit_ms = 2000) {
    // poll gives 0 on a timeout and -1 on an error, and both become -1 here. On success the caller
    // owns the returned descriptor and has to close it.
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, time_limit_ms) != 1) return -1;
    return ::accept(fd, nullptr, nullptr);
  }
};

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  // The port number is copied into the return value before the destructor closes the listener, so
  // by the time the caller has it nothing listens there.
  peer_listener l;
  return l.port;
}

// Gives each test a fresh listener and a peer slot. A test that closes peer itself sets it back to
// -1, because TearDown would otherwise close the same number again, which may by then belong to
// something else.
class tcp_socket : public ::testing::Test {
 protected:
  peer_listener listener;
  struct sockaddr_in address = loopback_address();
  int peer = -1;
  // The counter is shared by the whole process, so tests compare against this starting value and
  // not against fixed numbers. It is read before the test body creates its socket.
  int open_sockets_before = zarn_network_socket::total_open_socket_count;

  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as the launcher does from start-up on
    // A failing ASSERT in SetUp keeps the test body from running, so no test tries to connect to
    // port 0.
    ASSERT_GT(listener.port, 0);
  }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
  }
  // Connects with a blocking connect and accepts the peer end.
  void connect(zarn_tcp_socket &s) {
    // The blocking connect returns once the kernel has queued the connection, before anyone
    // accepts it, so no second thread is needed. A failing ASSERT leaves only this helper, not the
    // test that called it.
    ASSERT_EQ(1, s.blocking_connect(&address, listener.port, 2000));
    peer = listener.accept_one();
    ASSERT_GE(peer, 0);
  }
};

// With 1100 descriptors taken, the socket's number is above what select's
// fd_set can hold (1024): every wait (connect, write, read, timeout) must
// still work and touch no memory outside its own.
TEST_F(tcp_socket, DescriptorsAbove1023AreWaitedOn) {
  std::vector<int> taken;
  // dup returns the lowest free number, so repeating it fills the gaps below 1100 and the socket
  // created next gets a number of at least 1100.
  for (int fd = dup(0); fd >= 0 && fd < 1100; fd = dup(0)) taken.push_back(fd);
  {
    zarn_tcp_socket s;
    connect(s);
    EXPECT_GE(s.socket.descriptor, 1100);
    EXPECT_EQ(4, s.blocking_write("ping", 4, 2000));
    char buffer[16] = {};
    ASSERT_EQ(4, ::read(peer, buffer, sizeof buffer));
    EXPECT_EQ(0, s.blocking_read(buffer, sizeof buffer, 100));  // nothing within the limit
    ASSERT_EQ(4, ::write(peer, "pong", 4));
    EXPECT_EQ(4, s.blocking_read(buffer, sizeof buffer, 2000));
    EXPECT_EQ(0, memcmp(buffer, "pong", 4));
    s.disconnect_close();
  }
  for (int fd : taken) ::close(fd);
  // Checked after the closing loop, since a failing ASSERT returns at once and would leave the
  // descriptors open for later tests. The limit is 1000 and not 1100 because some numbers, such as
  // the listener's, were in use before the loop.
  ASSERT_GE(taken.size(), 1000u);
}

TEST_F(tcp_socket, ConnectsWritesReadsAndSeesTheCleanClose) {
  zarn_tcp_socket s;
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  connect(s);
  EXPECT_EQ(zarn_tcp_socket::state_connected, s.state);
  EXPECT_EQ(AF_INET, s.remote_address.sin_family);
  // The port in the address passed in is 0, so this value can only come from the separate port
  // argument, converted to network order.
  EXPECT_EQ(htons(listener.port), s.remote_address.sin_port);
  EXPECT_EQ(open_sockets_before + 1, zarn_network_socket::total_open_socket_count);

  EXPECT_EQ(4, s.blocking_write("ping", 4, 2000));
  // Zeroed so that the four bytes read are followed by a terminator, which the string comparison
  // needs.
  char buffer[16] = {};
  ASSERT_EQ(4, ::read(peer, buffer, sizeof buffer));
  EXPECT_STREQ("ping", buffer);

  ASSERT_EQ(4, ::write(peer, "pong", 4));
  memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(4, s.blocking_read(buffer, sizeof buffer, 2000));
  EXPECT_STREQ("pong", buffer);
  EXPECT_EQ(0, s.nonblocking_read(buffer, sizeof buffer));  // nothing more for now

  ::close(peer);
  peer = -1;
  // A marker value: the clean close must store 0 itself, not merely leave the field alone.
  s.last_read_error = 99;
  // A read returns -1 both for a clean close and for a failure; last_read_error tells them apart,
  // 0 here against -21 after a reset. In both cases the read itself closes the descriptor and
  // lowers the open count.
  EXPECT_EQ(-1, s.blocking_read(buffer, sizeof buffer, 2000));
  EXPECT_EQ(0, s.last_read_error);
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  EXPECT_EQ(-1, s.socket.descriptor);
  EXPECT_EQ(open_sockets_before, zarn_network_socket::total_open_socket_count);
}

TEST_F(tcp_socket, APeerResetEndsTheConnectionWithMinus21) {
  zarn_tcp_socket s;
  connect(s);
  // Lingering switched on with a time of 0 makes close send a reset instead of the normal end of
  // stream.
  struct linger abort_on_close = {1, 0};
  ASSERT_EQ(0, setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close));
  ::close(peer);
  peer = -1;
  char buffer[16];
  EXPECT_EQ(-1, s.blocking_read(buffer, sizeof buffer, 2000));
  EXPECT_EQ(-21, s.last_read_error);
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  EXPECT_EQ(-1, s.socket.descriptor);
}

TEST_F(tcp_socket, ASilentPeerMakesBlockingReadReturn0AfterTheLimit) {
  zarn_tcp_socket s;
  connect(s);
  char buffer[16];
  // A timeout is not an error: the result is 0, the error code stays 0 and the connection stays
  // up. Callers must therefore not take 0 for the end of the stream, which is reported as -1.
  EXPECT_EQ(0, s.blocking_read(buffer, sizeof buffer, 200));
  EXPECT_EQ(zarn_tcp_socket::state_connected, s.state);
  EXPECT_EQ(0, s.last_read_error);
  // The connection still works afterwards.
  ASSERT_EQ(1, ::write(peer, "z", 1));
  EXPECT_EQ(1, s.blocking_read(buffer, sizeof buffer, 2000));
  s.disconnect_close();
}

TEST_F(tcp_socket, BlockingWriteReturns0WhenThePeerStopsReading) {
  zarn_tcp_socket s;
  connect(s);
  static char chunk[65536];
  int result = 1;
  // Any positive result, even a partial write, keeps the loop going. At most 2000 * 65536 =
  // 131072000 bytes are offered, far more than the socket buffers normally hold, so at some point
  // a write finds no room for 100 ms and returns 0.
  for (int i = 0; i < 2000 && result > 0; i++) result = s.blocking_write(chunk, sizeof chunk, 100);
  EXPECT_EQ(0, result);
  EXPECT_EQ(zarn_tcp_socket::state_connected, s.state);
  s.disconnect_close();
}

TEST_F(tcp_socket, NullOrEmptyBuffersDoNothing) {
  zarn_tcp_socket s;
  connect(s);
  char buffer[4];
  // The socket is connected here, so the 0 comes from the empty request and not from the state; in
  // the wrong state these calls return -1 with -44.
  EXPECT_EQ(0, s.nonblocking_read(nullptr, 4));
  EXPECT_EQ(0, s.blocking_read(buffer, 0, 100));
  EXPECT_EQ(0, s.nonblocking_write(nullptr, 4));
  EXPECT_EQ(0, s.blocking_write("x", 0, 100));
  EXPECT_EQ(zarn_tcp_socket::state_connected, s.state);
  s.disconnect_close();
}

TEST_F(tcp_socket, ARefusedConnectFailsInsteadOfCountingAsConnected) {
  int port = closed_port();
  zarn_tcp_socket s;
  EXPECT_EQ(-1, s.blocking_connect(&address, port, 2000));
  // -40 stands for a refused connect, while a connect that gets no answer ends with -41.
  EXPECT_EQ(-40, s.last_write_error);
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  EXPECT_EQ(-1, s.socket.descriptor);

  // The same through the non-blocking calls.
  int result = s.start_nonblocking_connect(&address, port);
  // Waits up to 200 * 10 ms = 2 s. The refusal may already come back from the start call, in which
  // case result is negative and the loop is skipped.
  for (int i = 0; i < 200 && result == 0; i++) {
    usleep(10000);
    result = s.retry_nonblocking_connect();
  }
  EXPECT_LT(result, 0);
  EXPECT_EQ(-40, s.last_write_error);
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  // Both failed attempts must have given their descriptors back.
  EXPECT_EQ(open_sockets_before, zarn_network_socket::total_open_socket_count);
}

TEST_F(tcp_socket, NonblockingConnectAndCallsInTheWrongState) {
  zarn_tcp_socket s;
  // Each wrong moment has its own code: -44 for a retry with no connect under way, -31 for a
  // second start while one is pending, and -43 for either call once connected.
  EXPECT_EQ(-1, s.retry_nonblocking_connect());
  EXPECT_EQ(-44, s.last_write_error);

  int result = s.start_nonblocking_connect(&address, listener.port);
  ASSERT_GE(result, 0);
  // A connect on loopback may finish at once and return 1, so the checks on the connecting state
  // run only when it is still pending.
  if (result == 0) {
    EXPECT_EQ(zarn_tcp_socket::state_connecting, s.state);
    int descriptor = s.socket.descriptor;
    // A second start leaves the pending connect alone.
    EXPECT_EQ(-1, s.start_nonblocking_connect(&address, listener.port));
    EXPECT_EQ(-31, s.last_write_error);
    EXPECT_EQ(descriptor, s.socket.descriptor);
    EXPECT_EQ(zarn_tcp_socket::state_connecting, s.state);
  }
  // The loop never calls the retry function, so get_connection_status has to notice by itself that
  // the pending connect has finished. The peer end is not accepted; waiting in the listener's
  // queue is enough to count as connected.
  int status = s.get_connection_status();
  for (int i = 0; i < 200 && status != zarn_tcp_socket::state_connected; i++) {
    usleep(10000);
    status = s.get_connection_status();
  }
  ASSERT_EQ(zarn_tcp_socket::state_connected, status);

  EXPECT_EQ(-1, s.retry_nonblocking_connect());
  EXPECT_EQ(-43, s.last_write_error);
  EXPECT_EQ(-1, s.start_nonblocking_connect(&address, listener.port));
  EXPECT_EQ(-43, s.last_write_error);
  EXPECT_EQ(zarn_tcp_socket::state_connected, s.state);

  s.disconnect_close();
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  EXPECT_EQ(-1, s.socket.descriptor);
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.get_connection_status());
}

// A listener whose queue is full: further connects get no answer.
class full_listener : public tcp_socket {
 protected:
  // The base SetUp must run first because the port comes from its listener. These sockets have to
  // stay open for the whole test, since they are what keeps the queue full.
  int fillers[16];
  void SetUp() override {
    tcp_socket::SetUp();
    address.sin_port = htons(listener.port);
    // The listener's backlog is 8 and nothing accepts, so 16 connects are more than the queue
    // takes. They are non-blocking because those that find it full would otherwise wait here.
    for (int &f : fillers) {
      f = ::socket(AF_INET, SOCK_STREAM, 0);
      fcntl(f, F_SETFL, O_NONBLOCK);
      ::connect(f, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    // Gives the kernel time to finish the connects that still fit, so the queue is full before the
    // test body starts.
    usleep(100000);
  }
  void TearDown() override {
    for (int f : fillers) ::close(f);
    tcp_socket::TearDown();
  }
};

TEST_F(full_listener, ABlockingConnectWithNoAnswerTimesOut) {
  zarn_tcp_socket s;
  // The limit is 300 ms; giving up must also close the descriptor, so that the socket is ready for
  // another attempt.
  EXPECT_EQ(-1, s.blocking_connect(&address, listener.port, 300));
  EXPECT_EQ(-41, s.last_write_error);
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  EXPECT_EQ(-1, s.socket.descriptor);
}

TEST_F(full_listener, ReadsAndWritesOutsideTheConnectedStateFailWithMinus44) {
  zarn_tcp_socket s;
  char buffer[8];
  // Pass 0 runs the calls on an unconnected socket, pass 1 on one whose connect is pending. The
  // full queue keeps that connect pending for as long as the checks take.
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 1) {
      ASSERT_EQ(0, s.start_nonblocking_connect(&address, listener.port));
      ASSERT_EQ(zarn_tcp_socket::state_connecting, s.get_connection_status());
    }
    int state = s.state;
    int descriptor = s.socket.descriptor;
    // The lambdas capture nothing, so they convert to plain function pointers, and is_read says
    // which of the two error fields a call may change.
    struct {
      int (*call)(zarn_tcp_socket &, char *);
      bool is_read;
    } calls[] = {
        {[](zarn_tcp_socket &t, char *b) { return t.nonblocking_read(b, 8); }, true},
        {[](zarn_tcp_socket &t, char *b) { return t.blocking_read(b, 8, 100); }, true},
        {[](zarn_tcp_socket &t, char *) { return t.nonblocking_write("x", 1); }, false},
        {[](zarn_tcp_socket &t, char *) { return t.blocking_write("x", 1, 100); }, false},
    };
    for (const auto &c : calls) {
      // 7 is a marker: a failing read must set last_read_error to -44 and leave last_write_error
      // at 7, and a failing write the other way round. State and descriptor must survive too, so a
      // misplaced call doesn't break a pending connect.
      s.last_read_error = 7;
      s.last_write_error = 7;
      EXPECT_EQ(-1, c.call(s, buffer));
      EXPECT_EQ(c.is_read ? -44 : 7, s.last_read_error);
      EXPECT_EQ(c.is_read ? 7 : -44, s.last_write_error);
      EXPECT_EQ(state, s.state);
      EXPECT_EQ(descriptor, s.socket.descriptor);
    }
  }
  s.disconnect_close();
}

TEST_F(tcp_socket, TlsCanBeSwitchedOnlyWhileUnconnected) {
  zarn_tcp_socket s;
  report_capture cap(1);
  EXPECT_EQ(1, s.enable_ssl());
  EXPECT_EQ("", cap.text());
  // Enabling twice is reported but still returns 1, unlike enabling on a connected socket, which
  // returns 0 and leaves the flag as it was.
  EXPECT_EQ(1, s.enable_ssl());
  EXPECT_TRUE(cap.has_line("Error in zarn_server_socket_writeable::make_ssl_capable(), socket already SSL enabled."));
  EXPECT_EQ(1, s.disable_ssl());
  EXPECT_EQ(0, s.ssl_enabled);

  connect(s);
  cap.clear();
  EXPECT_EQ(0, s.enable_ssl());
  EXPECT_EQ(0, s.ssl_enabled);
  EXPECT_TRUE(cap.has_line("Error in zarn_tcp_socket::enable_ssl(), socket not in unconnected state."));
  EXPECT_EQ(0, s.disable_ssl());
  EXPECT_TRUE(cap.has_line("Error in zarn_tcp_socket::disable_ssl(), socket not in unconnected state."));
  s.disconnect_close();
}

TEST_F(tcp_socket, DestroyingAnOpenConnectionReportsAndClosesIt) {
  // Created outside the inner block so that it is still capturing when the socket's destructor
  // makes its report.
  report_capture cap(1);
  {
    zarn_tcp_socket s;
    connect(s);
  }
  EXPECT_TRUE(cap.has_line("Error in ~zarn_tcp_socket(), socket not closed."));
  EXPECT_EQ(open_sockets_before, zarn_network_socket::total_open_socket_count);
}

TEST_F(tcp_socket, TlsWithoutAContextStaysConnectingUntilClosed) {
  SSL_CTX *saved = global_ssl_context;
  global_ssl_context = nullptr;
  zarn_tcp_socket s;
  s.enable_ssl();
  report_capture cap(3);
  // The TCP connect succeeds but no SSL object can be made without a context. The result is 0, not
  // -1, and the descriptor stays open, so the owner has to close the socket.
  EXPECT_EQ(0, s.blocking_connect(&address, listener.port, 2000));
  global_ssl_context = saved;
  EXPECT_EQ(zarn_tcp_socket::state_connecting, s.state);
  EXPECT_GE(s.socket.descriptor, 0);
  EXPECT_TRUE(cap.has_line(
      "Unable to allocate SSL struct in zarn_tcp_socket::ssl_try_connect(), did you run zarn_ssl_startup()?"));
  EXPECT_NE(std::string::npos, cap.text().find(" - err code 0.\n"));
  s.disconnect_close();
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  EXPECT_EQ(-1, s.socket.descriptor);
}

// A server that accepts and never answers the client's hello: the handshake
// waits no longer than the connect's limit, then fails like a connect that got
// no answer (timeout code, socket closed, ready to connect again). The peer
// gives up after 10 s, so a handshake without a limit ends too, only late.
TEST_F(tcp_socket, ASilentTlsPeerFailsTheConnectWithinItsLimit) {
  // Accepts and drains what the client sends without replying. The 200 polls of 50 ms make up the
  // 10 s, and a read of 0 or less, once the client has closed, ends the loop early.
  std::thread silent_peer([this] {
    int fd = listener.accept_one(5000);
    char sink[4096];
    for (int i = 0; fd >= 0 && i < 200; i++) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && ::read(fd, sink, sizeof sink) <= 0) break;  // the client closed
    }
    if (fd >= 0) ::close(fd);
  });
  // The test needs a context of its own. The earlier pointer is set aside here and restored after
  // the temporary context is freed.
  SSL_CTX *saved = global_ssl_context;
  global_ssl_context = nullptr;
  ASSERT_EQ(1, zarn_ssl_startup());
  zarn_tcp_socket s;
  s.enable_ssl();
  report_capture cap(3);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, s.blocking_connect(&address, listener.port, 300));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The thread uses the fixture's listener, so it must end before the test does. It finishes soon
  // after the client closes its socket.
  silent_peer.join();
  SSL_CTX_free(global_ssl_context);
  global_ssl_context = saved;
  // The lower bound sits just under the 300 ms limit to allow for timer rounding. The upper bound
  // of 5 s is well below the peer's 10 s, so a handshake that ends only because the peer gave up
  // fails the test.
  EXPECT_GE(seconds, 0.29);
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(-41, s.last_write_error);
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  EXPECT_EQ(-1, s.socket.descriptor);
  EXPECT_TRUE(cap.has_line("Warning in zarn_tcp_socket::ssl_try_connect(), TLS handshake not done within 300 ms."))
      << cap.text();
}

// A real TLS server: `openssl s_server` on 127.0.0.1 with a server certificate
// for "localhost" issued by a test authority, answering "GET /" with a status
// page (or, in echo mode, each line reversed). Its output (with the client's
// TLS extensions) goes to a log file.
class tls_server : public ::testing::Test {
 protected:
  // Declared before ca_file, whose initializer uses it: members are initialized in the order of
  // their declaration.
  temp_dir dir;
  std::string ca_file = dir / "ca.pem";
  int port = 0;
  pid_t server = -1;

  // Called from SetUp and not from a constructor, so an override in a derived fixture takes
  // effect.
  virtual const char *server_mode() { return "-www"; }
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    std::string command =
        "cd '" + dir.path() +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Ostrand Test CA' "
        "&& openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj /CN=localhost "
        "&& printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf "
        "&& openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf";
    // The parentheses make the redirection cover the whole chain, and because the steps are joined
    // by && a failure in one of them gives a non-zero status.
    command = "(" + command + ") >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str()));
    port = closed_port();
    std::string accept = "127.0.0.1:" + std::to_string(port);
    std::string log = dir / "server.log";
    server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Standard output and standard error both go to the log, so server_log sees the ACCEPT line
      // as well as the extension dump.
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(dir.path().c_str()) == 0)
        execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", "server.pem", "-key",
               "server.key", server_mode(), "-tlsextdebug", (char *)nullptr);
      // Reached only when chdir or execlp fails. _exit ends the child without running the exit
      // handlers it inherited from the test process.
      _exit(127);
    }
    // s_server prints ACCEPT once it is listening; a connect before that would be refused. The
    // wait is at most 200 * 25 ms = 5 s.
    for (int i = 0; i < 200 && server_log().find("ACCEPT") == std::string::npos; i++) usleep(25000);
    ASSERT_NE(std::string::npos, server_log().find("ACCEPT")) << server_log();
  }
  void TearDown() override {
    // A test that has already killed and reaped the server sets this to -1. waitpid keeps the
    // ended child from staying behind as a zombie.
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    SSL_CTX_free(global_ssl_context);
    global_ssl_context = nullptr;
    zarn_ssl_set_rsa_chain_file(nullptr);
  }
  std::string server_log() {
    // Opens the file afresh on each call, so callers can poll it while the server is still
    // writing. Before the child has created the log the result is an empty string.
    std::ifstream in(dir / "server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Starts TLS with the test authority trusted or not.
  void start_tls(bool trust_test_ca) {
    // Some tests call this once per case, so the previous context is freed first; SSL_CTX_free
    // accepts null. The chain file has to be set before start-up, which is when it is loaded.
    SSL_CTX_free(global_ssl_context);
    global_ssl_context = nullptr;
    zarn_ssl_set_rsa_chain_file(trust_test_ca ? ca_file.c_str() : nullptr);
    ASSERT_EQ(1, zarn_ssl_startup());
  }
  // Sends a GET and reads until the server closes; returns what arrived.
  std::string fetch_status_page(zarn_tcp_socket &s) {
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    // sizeof counts the terminating zero: the array has 19 bytes, of which 18 are sent.
    EXPECT_EQ((int)sizeof request - 1, s.blocking_write(request, sizeof request - 1, 2000));
    std::string received;
    char buffer[4096];
    // A read that times out returns 0 and appends nothing, so only a negative result ends the loop
    // early. By then the socket has closed itself.
    for (int i = 0; i < 200; i++) {
      int n = s.blocking_read(buffer, sizeof buffer, 2000);
      if (n < 0) break;
      received.append(buffer, n);
    }
    return received;
  }
};

TEST_F(tls_server, VerifiedConnectionCarriesDataAndSendsTheHostName) {
  start_tls(true);
  zarn_tcp_socket s;
  ASSERT_EQ(1, s.enable_ssl());
  ASSERT_EQ(1, s.set_peer_host_name("localhost"));
  struct sockaddr_in address = loopback_address();
  ASSERT_EQ(1, s.blocking_connect(&address, port, 5000));
  EXPECT_EQ(zarn_tcp_socket::state_connected, s.state);
  ASSERT_NE(nullptr, s.ssl);
  EXPECT_EQ(X509_V_OK, SSL_get_verify_result(s.ssl));

  std::string page = fetch_status_page(s);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(0u, page.rfind("HTTP/1.0 200 ok\r\n", 0)) << page;
  EXPECT_EQ(0, s.last_read_error);  // the server's close is a clean one
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  EXPECT_EQ(-1, s.socket.descriptor);

  std::string log = server_log();
  size_t extension = log.find("TLS client extension \"server name\"");
  ASSERT_NE(std::string::npos, extension) << log;
  // The search starts at the extension's own line, so a "localhost" logged earlier can't satisfy
  // it.
  EXPECT_NE(std::string::npos, log.find("localhost", extension)) << log;
}

TEST_F(tls_server, NoHostNameMeansNoServerNameExtension) {
  start_tls(true);
  zarn_tcp_socket s;
  s.enable_ssl();
  struct sockaddr_in address = loopback_address();
  // Without a host name the certificate's name isn't compared, but its issuer still has to be
  // trusted; the last case of the failure test below shows that.
  ASSERT_EQ(1, s.blocking_connect(&address, port, 5000));
  EXPECT_EQ(0u, fetch_status_page(s).rfind("HTTP/1.0 200 ok", 0));
  EXPECT_EQ(std::string::npos, server_log().find("\"server name\""));
}

// An address is no host name: it goes without SNI, and the certificate must
// name it among its IP addresses (this one names only localhost).
TEST_F(tls_server, AnAddressAsPeerNameSendsNoServerNameAndIsCheckedAsAnAddress) {
  start_tls(true);
  zarn_tcp_socket s;
  s.enable_ssl();
  s.set_peer_host_name("127.0.0.1");
  struct sockaddr_in address = loopback_address();
  EXPECT_EQ(-1, s.blocking_connect(&address, port, 5000));
  EXPECT_STREQ("IP address mismatch", s.certificate_failure);
  s.disconnect_close();
  std::string log = server_log();
  // Shows that the log did record the client's extensions, without which the missing server name
  // in the next check would prove nothing.
  EXPECT_NE(std::string::npos, log.find("TLS client extension")) << log;
  EXPECT_EQ(std::string::npos, log.find("\"server name\"")) << log;
}

TEST_F(tls_server, HandshakeFailsWhenTheNameDiffersOrTheAuthorityIsNotTrusted) {
  // The first two cases trust the authority and fail on the name; the last two fail on the issuer,
  // even when no name is given.
  struct {
    bool trust_test_ca;
    const char *host;
    const char *certificate_failure;
  } cases[] = {
      {true, "wrong.example", "hostname mismatch"},
      {true, "127.0.0.1", "IP address mismatch"},
      {false, "localhost", "unable to get local issuer certificate"},
      {false, nullptr, "unable to get local issuer certificate"},
  };
  for (const auto &c : cases) {
    start_tls(c.trust_test_ca);
    zarn_tcp_socket s;
    s.enable_ssl();
    s.set_peer_host_name(c.host);
    struct sockaddr_in address = loopback_address();
    report_capture cap(3);
    EXPECT_EQ(-1, s.blocking_connect(&address, port, 5000)) << (c.host ? c.host : "(none)");
    // Unlike a handshake that times out, which gives -41 and closes the socket, a rejected
    // certificate gives -21 and leaves it open.
    EXPECT_EQ(-21, s.last_write_error);
    // A failed handshake leaves the connection for its owner to close.
    EXPECT_EQ(zarn_tcp_socket::state_handshaking, s.state);
    EXPECT_GE(s.socket.descriptor, 0);
    EXPECT_TRUE(cap.has_line("SSL connect failed in zarn_tcp_socket::ssl_retry_connect()."));
    EXPECT_TRUE(cap.contains("certificate verify failed")) << cap.text();
    EXPECT_STREQ(c.certificate_failure, s.certificate_failure);
    char buffer[8];
    // The descriptor is open but the handshake never finished, so a read must be refused with the
    // wrong-state code and not deliver data from an unverified peer.
    EXPECT_EQ(-1, s.nonblocking_read(buffer, sizeof buffer));
    EXPECT_EQ(-44, s.last_read_error);
    s.disconnect_close();
    EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
  }
}

class tls_echo_server : public tls_server {
 protected:
  // In this mode the server sends each line back reversed, so "olleh" comes back as "hello".
  const char *server_mode() override { return "-rev"; }
};

TEST_F(tls_echo_server, APeerThatVanishesWithoutCloseNotificationReadsAsACleanClose) {
  start_tls(true);
  zarn_tcp_socket s;
  s.enable_ssl();
  struct sockaddr_in address = loopback_address();
  ASSERT_EQ(1, s.blocking_connect(&address, port, 5000));
  // The echo proves the server has taken in all we sent: unread data would
  // turn its close into a reset.
  ASSERT_EQ(6, s.blocking_write("olleh\n", 6, 2000));
  std::string echoed;
  char buffer[256];
  // The reply may arrive in pieces and a read may time out with 0, so the loop collects until it
  // has 6 bytes, for at most 20 * 500 ms = 10 s.
  for (int i = 0; i < 20 && echoed.size() < 6; i++) {
    int n = s.blocking_read(buffer, sizeof buffer, 500);
    ASSERT_GE(n, 0);
    echoed.append(buffer, n);
  }
  ASSERT_EQ("hello\n", echoed);
  // The kernel closes the killed server's socket: a bare TCP close, no TLS alert.
  kill(server, SIGKILL);
  // Once waitpid returns the process is gone and its end of the connection is closed. Setting
  // server to -1 afterwards keeps TearDown from signalling a process id that may have been reused.
  waitpid(server, nullptr, 0);
  server = -1;
  report_capture cap(3);
  int result = 0;
  // Skips over reads that time out with 0 and stops at the first negative result.
  for (int i = 0; i < 20 && result >= 0; i++) result = s.blocking_read(buffer, sizeof buffer, 2000);
  EXPECT_EQ(-1, result);
  EXPECT_EQ(0, s.last_read_error) << cap.text();
  EXPECT_EQ(zarn_tcp_socket::state_unconnected, s.state);
}

TEST_F(tls_server, NonblockingHandshakeCompletesThroughRetries) {
  start_tls(true);
  zarn_tcp_socket s;
  s.enable_ssl();
  s.set_peer_host_name("localhost");
  struct sockaddr_in address = loopback_address();
  int result = s.start_nonblocking_connect(&address, port);
  // One retry call drives both stages, first the TCP connect and then the TLS handshake, and
  // returns 1 only when both are done. The wait is at most 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && result == 0; i++) {
    usleep(10000);
    result = s.retry_nonblocking_connect();
  }
  ASSERT_EQ(1, result);
  EXPECT_EQ(zarn_tcp_socket::state_connected, s.state);
  EXPECT_EQ(0u, fetch_status_page(s).rfind("HTTP/1.0 200 ok", 0));
}

TEST_F(tls_server, ReconnectsAfterDisablingAndReenablingTls) {
  start_tls(true);
  zarn_tcp_socket s;
  s.enable_ssl();
  s.set_peer_host_name("localhost");
  struct sockaddr_in address = loopback_address();
  ASSERT_EQ(1, s.blocking_connect(&address, port, 5000));
  s.disconnect_close();
  EXPECT_NE(nullptr, s.ssl);  // kept until the next TLS step
  // disable_ssl is what drops the old SSL object, so the connect after enabling TLS again has to
  // work with a new one.
  ASSERT_EQ(1, s.disable_ssl());
  EXPECT_EQ(nullptr, s.ssl);
  ASSERT_EQ(1, s.enable_ssl());
  ASSERT_EQ(1, s.blocking_connect(&address, port, 5000));
  EXPECT_EQ(0u, fetch_status_page(s).rfind("HTTP/1.0 200 ok", 0));
}

}  // namespace
