#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A fake ESC/POS network printer for tests: it listens on a loopback address (127.0.0.1 by
// default) on a port the OS chooses and serves every connection on its own thread, the way a
// kitchen printer's raw TCP port does. It records each connection's bytes in the order the
// connections were accepted, answers the real-time status query DLE EOT n (10 04 n) and the
// identification query GS I n (1D 49 n) wherever they occur in the stream with what the test
// set, and plays one scripted fault per connection, so "reset the first, then print" is one
// line:
//
//   FakePrinter printer;
//   printer.script({FakePrinter::Connection::reset_after(0)});
//   printer.set_status(4, 0x60);          // paper out
//   ... printer.port() ...
//   ASSERT_TRUE(printer.wait_for_ended(2, 2s));
//   EXPECT_EQ(printer.received(1), ticket);
//
// Thread safety: every member may be called from any thread while the printer runs; the
// settings apply to connections accepted after the call (answers: to queries read after it).
// The destructor stops the thread and closes every socket; it waits at most about a second.
namespace zelmo::test {

class FakePrinter {
 public:
  // What the printer does with one connection.
  struct Connection {
    enum class Fault {
      // Reads everything and answers the queries.
      none,
      // Accepts and never reads: the TCP windows fill and the sender stalls.
      never_read,
      // Reads `after_bytes` bytes, then closes. With 0 no byte was acknowledged by the
      // printer's TCP stack either; with more, the stack may have acknowledged up to its
      // (small) receive buffer beyond them before the close.
      close_after,
      // As close_after, but the connection is reset (RST) instead of closed.
      reset_after,
      // Accepts and then vanishes: its TCP stack acknowledges no data byte and nothing is
      // ever answered or closed, like a printer switched off after the connect. Such a
      // connection never counts as ended.
      vanish,
      // Reads everything and answers the queries, but leaves the sender's end unanswered:
      // the connection stays open until the printer is destroyed. It counts as ended once
      // the sender's end was read.
      keep_open,
    };

    Fault fault = Fault::none;
    std::size_t after_bytes = 0;
    // How long each answer to a query waits before it is written.
    std::chrono::milliseconds answer_delay{0};

    static Connection normal() { return {}; }
    static Connection never_read() { return {Fault::never_read}; }
    static Connection close_after(std::size_t n) { return {Fault::close_after, n}; }
    static Connection reset_after(std::size_t n) { return {Fault::reset_after, n}; }
    static Connection vanish() { return {Fault::vanish}; }
    static Connection keep_open() { return {Fault::keep_open}; }
    static Connection delayed(std::chrono::milliseconds delay) { return {Fault::none, 0, delay}; }
  };

  // One accepted connection as recorded.
  struct Record {
    std::string bytes;
    bool ended = false;  // the peer closed it, or the fault ended it
    std::chrono::steady_clock::time_point accepted{};
    std::chrono::steady_clock::time_point first_byte{};  // accepted when nothing came
    std::chrono::steady_clock::time_point last_byte{};   // accepted when nothing came
  };

  struct Options {
    // A loopback address; anything else is refused by the constructor.
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: chosen by the OS
    // Called on the printer's thread when a connection ends, with its index and bytes.
    std::function<void(std::size_t, const std::string&)> on_ended;
  };

  FakePrinter();
  explicit FakePrinter(Options options);
  ~FakePrinter();
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  const std::string& host() const;
  std::uint16_t port() const;
  // "host:port", as the agent writes a socket printer's address.
  std::string address() const;

  // The byte DLE EOT n is answered with; none: the query is never answered. Defaults: 0x12
  // (online, no fault) for n = 1 to 4, none for the rest.
  void set_status(std::uint8_t n, std::optional<std::uint8_t> byte);
  // The bytes GS I n is answered with, as they stand (a real printer frames them as "_",
  // text, 00); none: never answered, the default.
  void set_identity(std::uint8_t n, std::optional<std::string> answer);

  // The next connections, one entry each in order; later connections use the default.
  void script(std::initializer_list<Connection> connections);
  void set_default(Connection connection);

  // While refusing the port is closed, so connecting fails at once with "connection
  // refused"; the printer keeps its port and takes connections again when told. Answers once
  // the change is in effect; false when the port could not be taken back.
  bool set_refusing(bool refusing);

  std::size_t connection_count() const;
  std::vector<Record> records() const;
  // Connection `index` as recorded so far; none when there is none.
  std::optional<Record> record(std::size_t index) const;
  // The bytes of connection `index` (in order of acceptance); empty when there is none.
  std::string received(std::size_t index) const;

  // Wait until at least `count` connections were accepted / have ended; false at the limit.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const;
  bool wait_for_ended(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmo::test
