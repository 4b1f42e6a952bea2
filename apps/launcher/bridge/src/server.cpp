/*
 * Accepts loopback TCP connections and gives each one a Connection that reads one HTTP request,
 * passes it to BridgeService::handle and writes one reply before closing. Server::listen binds the
 * socket and starts the accept loop. Each accepted socket gets a shared Connection whose async
 * handlers hold shared_from_this, so it lives until its last pending operation completes. A
 * per-connection timer closes sockets that have not finished their request by request_deadline,
 * unless never_answer is set. Server::stop closes the acceptor, which ends the accept loop through
 * operation_aborted.
 */
#include "server.h"

#include <cstdio>

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "envelope.h"

namespace corvane::bridge {
namespace {

using asio::ip::tcp;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // options_ refers to the Server's own copy, so the Server must outlive every Connection it
  // creates. buffer_ is capped at kMaxHeadBytes, so a head with no blank line within that size
  // ends read_until with not_found.
  Connection(tcp::socket socket, BridgeService& service, const ServerOptions& options)
      : socket_(std::move(socket)),
        service_(service),
        options_(options),
        buffer_(kMaxHeadBytes),
        deadline_(socket_.get_executor()) {}

  void start() {
    if (!options_.never_answer) {
      deadline_.expires_after(options_.request_deadline);
      // The timer handler holds its own reference to the Connection. close() cancels the timer, so
      // this handler then sees operation_aborted and releases that reference.
      deadline_.async_wait([self = shared_from_this()](std::error_code ec) {
        if (!ec) self->close();
      });
    }
    asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                           [self = shared_from_this()](std::error_code ec, std::size_t n) { self->on_head(ec, n); });
  }

 private:
  void on_head(std::error_code ec, std::size_t head_size) {
    // The head filled buffer_'s maximum size without reaching a blank line.
    if (ec == asio::error::not_found) {
      return respond(error_reply(431, "REQUEST_TOO_LARGE", "The request head is too large."), "-", "-");
    }
    if (ec) return close();
    // head_size counts up to and including the blank line. read_until may have read past it, and
    // those extra bytes stay in buffer_.
    std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + head_size);
    buffer_.consume(head_size);
    auto parsed = parse_request_head(head);
    if (!parsed) return respond(error_reply(400, "BAD_REQUEST", "The request is malformed."), "-", "-");
    request_ = std::move(*parsed);
    // What is already buffered belongs to the body; read the rest of it.
    body_.assign(asio::buffers_begin(buffer_.data()), asio::buffers_end(buffer_.data()));
    buffer_.consume(buffer_.size());
    // Bytes beyond content_length are dropped, because a connection carries only one request.
    if (body_.size() >= request_.content_length) {
      body_.resize(request_.content_length);
      return on_request();
    }
    // Example: content_length 10 with 4 body bytes already buffered gives have = 4, and async_read
    // then fills the remaining 6.
    const std::size_t have = body_.size();
    body_.resize(request_.content_length);
    asio::async_read(socket_, asio::buffer(body_.data() + have, body_.size() - have),
                     [self = shared_from_this()](std::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->on_request();
                     });
  }

  void on_request() {
    request_.body = std::move(body_);
    // In never_answer mode the request is fully read but no reply is ever written.
    if (options_.never_answer) return hold();
    respond(service_.handle(request_), request_.method, request_.path);
  }

  // Keeps the connection open, unanswered, until the client gives up.
  void hold() {
    // Each read is discarded into scratch_. No deadline runs in this mode, so the loop ends only
    // when the client closes or the read fails.
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](std::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->hold();
    });
  }

  void respond(const HttpResponse& response, const std::string& method, const std::string& path) {
    // Method and path only: queries and bodies may carry revisions or keys.
    std::printf("%s %s -> %d\n", method.c_str(), path.c_str(), response.status);
    // out_ is a member so the bytes stay alive for the whole async write.
    out_ = serialize_response(response);
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](std::error_code, std::size_t) {
      // The write's error is ignored because the connection closes either way. Shutting down the
      // send side first lets the client read to end of stream.
      std::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      self->close();
    });
  }

  void close() {
    std::error_code ignored;
    // Cancelling the deadline makes its pending handler complete, which drops its reference to
    // this Connection.
    deadline_.cancel();
    socket_.close(ignored);
  }

  tcp::socket socket_;
  BridgeService& service_;
  const ServerOptions& options_;
  asio::streambuf buffer_;
  asio::steady_timer deadline_;
  HttpRequest request_;
  std::string body_;
  std::string out_;
  char scratch_[512];
};

}  // namespace

Server::Server(asio::io_context& io, BridgeService& service, ServerOptions options)
    : io_(io), service_(service), options_(options), acceptor_(io), retry_(io) {}

std::string Server::listen() {
  std::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  // reuse_address lets a restarted Bridge bind the port while old connections to it are still in
  // TIME_WAIT.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // Returns the message of the first step that failed; an empty string means the socket is
  // listening.
  if (ec) return ec.message();
  accept();
  return {};
}

std::uint16_t Server::bound_port() const {
  std::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  // Returns 0 when the acceptor is not open. With port 0 in the options, this reports the port the
  // system chose.
  return ec ? 0 : ep.port();
}

void Server::stop() {
  std::error_code ignored;
  retry_.cancel();
  // Closing the acceptor completes the pending accept with operation_aborted. Open connections are
  // not touched here.
  acceptor_.close(ignored);
}

void Server::accept() {
  acceptor_.async_accept([this](std::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      std::make_shared<Connection>(std::move(socket), service_, options_)->start();
      return accept();
    }
    // Any other accept error waits 100 ms before the next accept, so a lasting failure does not
    // spin the loop. stop() cancels this wait.
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([this](std::error_code wait_ec) {
      if (!wait_ec) accept();
    });
  });
}

}  // namespace corvane::bridge
