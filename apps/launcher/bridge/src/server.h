// The Bridge's listener: HTTP/1.1 on 127.0.0.1, one request per connection,
// driven by one asio io_context.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "service.h"

namespace corvane::bridge {

struct ServerOptions {
  std::uint16_t port = 0;
  // A connection that has not sent its whole request by then is closed.
  std::chrono::milliseconds request_deadline{30'000};
  // Read requests but never answer them (a test Bridge that hangs).
  bool never_answer = false;
};

class Server {
 public:
  Server(asio::io_context& io, BridgeService& service, ServerOptions options);

  // Binds and listens; the error text when the port cannot be taken.
  std::string listen();
  std::uint16_t bound_port() const;
  void stop();

 private:
  void accept();

  asio::io_context& io_;
  BridgeService& service_;
  ServerOptions options_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;  // after a failed accept (e.g. out of descriptors)
};

}  // namespace corvane::bridge
