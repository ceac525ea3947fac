#include "service/request.h"

namespace service {

Grafana::Grafana(const conf::Config& config, http::Client& client)
    : client_(client), credentials_{config.GrafanaUser, config.GrafanaPass}, addr_(config.GrafanaAddr) {}

std::string Grafana::url(std::string_view path) const {
  std::string u = "http://";
  u += addr_;
  u += path;
  return u;
}

http::Result Grafana::get(const std::string& url) const {
  return client_.send({"GET", url, &credentials_, {}});
}

http::Result Grafana::post(const std::string& url, std::string_view body) const {
  return client_.send({"POST", url, &credentials_, body});
}

http::Result Grafana::del(const std::string& url) const {
  return client_.send({"DELETE", url, &credentials_, {}});
}

std::string Grafana::displayUrl(const std::string& url) const {
  return http::DisplayUrl({"", url, &credentials_, {}});
}

RespInfo getRespInfo(const http::Result& result) {
  if (!result.answer) return {};
  return {result.answer->status, result.answer->body};
}

bool succeeded(const http::Result& result, int code) {
  return !result.error && result.answer && result.answer->code == code;
}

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

bool hasControlCharacter(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace service
