// A page on the real bridge for benchmarks: the launch token traded for the
// session cookie as the page's first request does, then its WebSocket.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <string>

#include "base/json.h"
#include "host/bridge.h"

namespace tvl::bench {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class BridgePage {
 public:
  // `no_delay`: the client sends without waiting too (the page's own
  // browser does not).
  BridgePage(net::io_context& ioc, host::Bridge& bridge, bool no_delay) : ws_(ioc) {
    const auto address = net::ip::make_address(bridge.address());
    const std::string host = bridge.address() + ":" + std::to_string(bridge.port());
    std::string cookie;
    {
      beast::tcp_stream stream(ioc);
      stream.connect(tcp::endpoint(address, bridge.port()));
      http::request<http::empty_body> req{http::verb::get, "/?token=" + bridge.token(), 11};
      req.set(http::field::host, host);
      http::write(stream, req);
      beast::flat_buffer buf;
      http::response<http::empty_body> res;
      http::read(stream, buf, res);
      cookie = std::string(res[http::field::set_cookie]);
      cookie = cookie.substr(0, cookie.find(';'));
    }
    ws_.next_layer().connect(tcp::endpoint(address, bridge.port()));
    if (no_delay) ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set("Cookie", cookie);
      req.set("Origin", "http://" + host);
    }));
    ws_.read_message_max(64u << 20);
    ws_.handshake(host, "/ipc");
    ws_.text(true);
  }
  websocket::stream<tcp::socket>& socket() { return ws_; }
  Json call(const std::string& cmd, const Json& args) { return parse_json(call_text(cmd, args)).value_or(Json()); }
  // The answer's text, unparsed.
  std::string call_text(const std::string& cmd, const Json& args) {
    ws_.write(net::buffer(dump_json(Json{{"id", ++id_}, {"cmd", cmd}, {"args", args}})));
    beast::flat_buffer buf;
    ws_.read(buf);
    return beast::buffers_to_string(buf.data());
  }

 private:
  websocket::stream<tcp::socket> ws_;
  int id_ = 0;
};

}  // namespace tvl::bench
