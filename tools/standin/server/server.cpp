#include "server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "formats.h"
#include "platform/http_status.h"

namespace standin {

namespace {

constexpr std::size_t kThreads = 64;  // each open connection holds one
constexpr std::size_t kKeepAliveRequests = 1u << 30;
constexpr time_t kKeepAliveSeconds = 60;

Request FromLibrary(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.target = in.target;
  out.path = in.path;
  out.params.assign(in.params.begin(), in.params.end());
  out.authorization = in.get_header_value("Authorization");
  out.hasOrgId = in.has_header("X-Grafana-Org-Id");
  out.orgId = in.get_header_value("X-Grafana-Org-Id");
  out.disableProvenance = in.get_header_value("X-Disable-Provenance");
  out.body = in.body;
  return out;
}

void ToLibrary(const Answer& answer, httplib::Response& out) {
  out.status = answer.status;
  for (const auto& [name, value] : answer.headers) out.set_header(name, value);
  out.set_header("Date", FormatHttpDate(std::time(nullptr)));
  if (answer.status == 204 || answer.status == 304) return;
  const std::string_view body = answer.bodyView();
  out.set_content(body.data(), body.size(), answer.contentType.c_str());
}

// Go's listener sets TCP_NODELAY; without it a small body written after the
// head waits for the client's delayed acknowledgement. Accepted sockets take
// it over from the listening one.
void SetSocketOptions(int sock) {
  const int one = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::unique_ptr<httplib::Server> MakeServer(const ServeOptions& options, std::string& error) {
  if (options.tlsCert.empty()) return std::make_unique<httplib::Server>();
  auto tls = std::make_unique<httplib::SSLServer>(
      options.tlsCert.c_str(), options.tlsKey.c_str(),
      options.tlsClientCa.empty() ? nullptr : options.tlsClientCa.c_str());
  if (!tls->is_valid()) {
    error = "cannot use the TLS files " + options.tlsCert + ", " + options.tlsKey +
            (options.tlsClientCa.empty() ? "" : ", " + options.tlsClientCa) +
            " (unreadable, not PEM, or not a pair)";
    return nullptr;
  }
  return tls;
}

}  // namespace

struct Service::Impl {
  std::string name;
  ServeOptions options;
  Handler handle;
  std::mutex turn;  // one request at a time reaches the handler
  // Taken with `turn`: the requests seen and the draws of the 503s.
  std::uint64_t seen = 0;
  std::mt19937_64 unavailable;
  std::unique_ptr<httplib::Server> server;
  std::uint16_t port = 0;
  int listening = -1;  // the listening socket, once made
  std::thread thread;

  // The answer of a server that turns the request away before doing
  // anything (--rate-limit, --unavailable-percent); nullopt for one served.
  std::optional<Answer> turnAway() {
    ++seen;
    const auto limit = static_cast<std::uint64_t>(options.rateLimit);
    if (limit > 0 && seen % (limit + 1) == 0) {
      Answer answer = JsonAnswer(429, R"({"message":"Too many requests"})");
      answer.headers.emplace_back("Retry-After", "1");
      return answer;
    }
    if (options.unavailablePercent > 0 &&
        unavailable() % 100 < static_cast<std::uint64_t>(options.unavailablePercent)) {
      return JsonAnswer(503, R"({"message":"Service unavailable"})");
    }
    return std::nullopt;
  }

  void serve(const httplib::Request& in, httplib::Response& out) {
    const Request req = FromLibrary(in);
    const auto started = std::chrono::steady_clock::now();
    Answer answer;
    {
      const std::lock_guard<std::mutex> lock(turn);
      std::optional<Answer> refusal = turnAway();
      answer = refusal ? std::move(*refusal) : handle(req);
    }
    if (options.logRequests) {
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
      std::fprintf(stderr, "%s %s %s -> %d (%zu bytes in, %.1f ms)\n", name.c_str(),
                   req.method.c_str(), req.target.c_str(), answer.status, req.body.size(), ms);
    }
    if (options.delayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options.delayMs));
    ToLibrary(answer, out);
  }
};

std::string GoPlainErrorBody(int status) {
  return std::to_string(status) + " " + std::string(http::ReasonPhrase(status));
}

std::unique_ptr<Service> Service::Start(std::string name, const Endpoint& endpoint,
                                        const ServeOptions& options, Handler handle,
                                        std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->name = std::move(name);
  impl->options = options;
  impl->unavailable.seed(options.unavailableSeed);
  impl->handle = std::move(handle);
  impl->server = MakeServer(options, error);
  if (!impl->server) return nullptr;
  httplib::Server& server = *impl->server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_payload_max_length(options.maxBody);
  // The library listens with a backlog of 5; a client that opens more
  // connections at once than that would see a SYN dropped and retried a
  // second later. Go listens with the system's limit, and so do we, by
  // listening again on the socket the library made.
  server.set_socket_options([owner = impl.get()](int sock) {
    SetSocketOptions(sock);
    owner->listening = sock;
  });
  Impl* self = impl.get();
  const auto serve = [self](const httplib::Request& in, httplib::Response& out) {
    self->serve(in, out);
  };
  // One handler for every path; the stand-ins route by themselves.
  if (!options.gzip) {
    // The library compresses whatever the client accepts, with no switch to
    // turn that off; a request that seems to accept nothing gets it plain.
    // The request is the server's own, writable object, handed on as const.
    server.set_pre_routing_handler([](const httplib::Request& in, httplib::Response&) {
      const_cast<httplib::Request&>(in).headers.erase("Accept-Encoding");
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  server.Get(".*", serve)
      .Post(".*", serve)
      .Put(".*", serve)
      .Patch(".*", serve)
      .Delete(".*", serve)
      .Options(".*", serve);
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& out) {
        if (!out.body.empty())
          return httplib::Server::HandlerResponse::Unhandled;  // a handler's own answer
        out.set_content(GoPlainErrorBody(out.status), "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
  const int port = endpoint.port == 0
                       ? server.bind_to_any_port(endpoint.host)
                       : (server.bind_to_port(endpoint.host, endpoint.port) ? endpoint.port : -1);
  if (port <= 0) {
    error = "cannot listen on " + endpoint.host + ":" + std::to_string(endpoint.port);
    return nullptr;
  }
  if (impl->listening >= 0) ::listen(impl->listening, SOMAXCONN);
  impl->port = static_cast<std::uint16_t>(port);
  impl->thread = std::thread([self] { self->server->listen_after_bind(); });
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Service::~Service() {
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t Service::port() const { return impl_->port; }

}  // namespace standin
