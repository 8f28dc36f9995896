/*
 * Talks to the bridge with blocking Boost.Beast calls, each request or socket on a connection and
 * io_context of its own. exchange_token() uses http_get() to obtain the cookie, which the caller
 * then passes in the headers of later requests and of WsClient::connect(). A failed TCP connect
 * throws; a refused WebSocket handshake gives null instead.
 */
#include "bridge_client.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tvl::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Headers go out as given and no Host is added, so the caller supplies it. Any method other than
// "HEAD" is sent as GET.
HttpReply http_get(const Endpoint& at, const std::string& target, const std::map<std::string, std::string>& headers,
                   const std::string& method) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address(at.address), at.port));
  http::request<http::empty_body> req{method == "HEAD" ? http::verb::head : http::verb::get, target, 11};
  for (const auto& [k, v] : headers) req.set(k, v);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 64 MiB, above Beast's default limit for responses, which the 9 MiB picture of the bridge tests
  // would exceed.
  parser.body_limit(64u << 20);
  // A HEAD answer may announce a length but carries no body; without this the read would wait for
  // bytes that never come.
  if (method == "HEAD") parser.skip(true);
  http::read(stream, buffer, parser);
  auto res = parser.release();
  HttpReply out;
  out.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Of a header sent twice, the last value stays.
    out.headers[name] = std::string(f.value());
  }
  out.body = res.body();
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return out;
}

// Blocks until the connection ends, so the request must be one that the bridge closes after, such
// as a refused one or one with "Connection: close".
std::string raw_request(const Endpoint& at, const std::string& request, bool* closed) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address(at.address), at.port));
  net::write(stream.socket(), net::buffer(request));
  std::string got;
  char buf[4096];
  beast::error_code ec;
  while (!ec) got.append(buf, stream.socket().read_some(net::buffer(buf), ec));
  *closed = ec == net::error::eof;
  return got;
}

std::string exchange_token(const Endpoint& at, const std::string& token) {
  auto r = http_get(at, "/?token=" + token, {{"Host", at.host()}});
  std::string cookie = r.headers["set-cookie"];
  if (r.status != 302) return {};
  // Drops the attributes: "a=1; HttpOnly" becomes "a=1". Without a semicolon the whole value is
  // kept.
  return cookie.substr(0, cookie.find(';'));
}

struct WsClient::Impl {
  net::io_context ioc;
  // Declared after ioc, which it refers to, so that it is destroyed first.
  websocket::stream<tcp::socket> ws{ioc};
  bool shut = false;
};

std::unique_ptr<WsClient> WsClient::connect(const Endpoint& at, const std::map<std::string, std::string>& headers,
                                            int* status) {
  auto c = std::unique_ptr<WsClient>(new WsClient);
  c->impl_ = std::make_unique<Impl>();
  c->impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address(at.address), at.port));
  c->impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) {
      // A lower-case "host" entry is left out here and given to the handshake below as its host,
      // which lets a test send a foreign one.
      if (k != "host") req.set(k, v);
    }
  }));
  websocket::response_type res;
  beast::error_code ec;
  c->impl_->ws.read_message_max(64u << 20);
  std::string host = headers.count("host") ? headers.at("host") : at.host();
  c->impl_->ws.handshake(res, host, "/ipc", ec);
  if (status) *status = res.result_int();
  if (ec) return nullptr;
  return c;
}

WsClient::~WsClient() {
  if (impl_ && !impl_->shut) {
    beast::error_code ec;
    // The error code keeps a connection the bridge has already ended from throwing out of the
    // destructor.
    impl_->ws.close(websocket::close_code::normal, ec);
  }
}

void WsClient::send(const Json& message) { send_text(dump_json(message)); }

void WsClient::send_text(const std::string& text) {
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text));
}

// Throws when the socket is closed; receive_into() is for tests that expect that. Beast answers
// pings only while a read is running, so a client that does not read looks idle to the bridge.
Json WsClient::receive() {
  beast::flat_buffer buffer;
  impl_->ws.read(buffer);
  return parse_json(beast::buffers_to_string(buffer.data())).value();
}

// Works on the descriptor itself, without a closing handshake, so it does not wait for the peer.
// The flag then makes the destructor skip that handshake too.
void WsClient::shutdown() {
  ::shutdown(impl_->ws.next_layer().native_handle(), SHUT_RDWR);
  impl_->shut = true;
}

// Also false for a message that is not valid JSON; `out` is left untouched whenever the answer is
// false.
bool WsClient::receive_into(Json* out) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  impl_->ws.read(buffer, ec);
  if (ec) return false;
  auto parsed = parse_json(beast::buffers_to_string(buffer.data()));
  if (!parsed) return false;
  *out = std::move(parsed).value();
  return true;
}

}  // namespace tvl::test
