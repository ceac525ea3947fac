/*
 * Turns endpoints into authenticated requests, sends them and decides what the answers mean. The
 * constructor fixes the base address, credentials and organisation header, request() combines them
 * with an endpoint, and send() passes the result through the client to received(). One flag,
 * shared by all Grafana objects of the process, is set by the first 401 seen in received() and is
 * not reset, after which send() no longer reaches the client.
 */
#include "service/api/grafana.h"

#include "conf/connection.h"

namespace service {

namespace api {

bool meansSuccess(const Endpoint& endpoint, const http::Result& result) {
  for (int code : endpoint.success) {
    // A 0 marks an unused place in the array and is skipped, so it is not compared with a status.
    if (code != 0 && succeeded(result, code)) return true;
  }
  return false;
}

}  // namespace api

Grafana::Grafana(const conf::Config& config, http::Client& client)
    : client_(client),
      credentials_{config.GrafanaUser, config.GrafanaPass},
      token_(config.GrafanaToken) {
  if (config.GrafanaOrgId != 0)
    orgHeader_ = "X-Grafana-Org-Id: " + std::to_string(config.GrafanaOrgId);
  conf::BaseUrl base;
  // The address was checked when the configuration was loaded.
  if (conf::HasScheme(config.GrafanaAddr) && conf::ParseBaseUrl(config.GrafanaAddr, base).ok()) {
    base_ = base.origin() + base.prefix;
  } else {
    base_ = "http://" + config.GrafanaAddr;
  }
}

// The copy refers to the same client and keeps the token, credentials and base. Unlike the
// constructor, it writes the header for an `orgId` of 0 too.
Grafana Grafana::inOrganisation(std::int64_t orgId) const {
  Grafana other = *this;
  other.orgHeader_ = "X-Grafana-Org-Id: " + std::to_string(orgId);
  return other;
}

std::string Grafana::url(std::string_view path) const {
  std::string u = base_;
  u += path;
  return u;
}

std::string Grafana::shownUrl(std::string_view path) const {
  return http::DisplayUrl(request({"", std::string(path)}));
}

http::Request Grafana::request(const api::Endpoint& endpoint, std::string_view body) const {
  // Either the credentials pointer or the token is filled, not both: a token leaves the pointer
  // null.
  http::Request r{endpoint.method,
                  url(endpoint.path),
                  token_.empty() ? &credentials_ : nullptr,
                  body,
                  token_,
                  {}};
  if (!orgHeader_.empty()) r.originHeaders.push_back(orgHeader_);
  if (!endpoint.header.empty()) r.originHeaders.push_back(endpoint.header);
  return r;
}

namespace {
bool refused = false;
}  // namespace

bool grafanaRefusedCredentials() { return refused; }

api::Outcome Grafana::send(const api::Endpoint& endpoint, std::string_view body) const {
  if (refused) return {{std::nullopt, std::string(kNotSentAfterRefusal)}, false};
  return received(endpoint, client_.send(request(endpoint, body)));
}

api::Outcome Grafana::received(const api::Endpoint& endpoint, http::Result result) const {
  api::Outcome outcome{std::move(result), false};
  // Noted before the success codes are looked at, so a 401 stops later sends whatever the endpoint
  // expects.
  if (outcome.result.answer && outcome.result.answer->code == 401) refused = true;
  outcome.ok = api::meansSuccess(endpoint, outcome.result);
  return outcome;
}

bool succeeded(const http::Result& result, int code) {
  return !result.error && result.answer && result.answer->code == code;
}

// "a/b" becomes "a%2Fb" and ".." becomes "%2E%2E", while the dot in "v1.2" passes.
std::string escapeSegment(std::string_view uid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto escapeByte = [](std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  std::string out;
  if (uid == "." || uid == "..") {
    for (char c : uid) escapeByte(out, static_cast<unsigned char>(c));
    return out;
  }
  out.reserve(uid.size());
  for (char ch : uid) {
    // Where char is signed, bytes from 0x80 up are negative; the cast keeps both hex digit indexes
    // within 0 to 15.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += ch;
    } else {
      escapeByte(out, c);
    }
  }
  return out;
}

}  // namespace service
