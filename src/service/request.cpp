#include "service/request.h"

#include "conf/connection.h"
#include "platform/host_split.h"
#include "platform/json_mask.h"
#include "platform/log.h"
#include "platform/text.h"

namespace service {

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

std::string Grafana::url(std::string_view path) const {
  std::string u = base_;
  u += path;
  return u;
}

std::string Grafana::shownUrl(std::string_view path) const {
  return http::DisplayUrl(request("", url(path), {}));
}

http::Request Grafana::request(const char* method, const std::string& url,
                               std::string_view body) const {
  http::Request r{method, url, token_.empty() ? &credentials_ : nullptr, body, token_, {}};
  if (!orgHeader_.empty()) r.originHeaders.push_back(orgHeader_);
  return r;
}

namespace {
bool refused = false;
}  // namespace

bool grafanaRefusedCredentials() { return refused; }

http::Result Grafana::send(const http::Request& r) const {
  if (refused) return {std::nullopt, std::string(kNotSentAfterRefusal)};
  http::Result result = client_.send(r);
  if (result.answer && result.answer->code == 401) refused = true;
  return result;
}

http::Result Grafana::get(const std::string& url) const { return send(request("GET", url, {})); }

http::Result Grafana::post(const std::string& url, std::string_view body) const {
  return send(request("POST", url, body));
}

http::Result Grafana::del(const std::string& url) const { return send(request("DELETE", url, {})); }

std::string chronografSourcesUrl(const conf::Config& config, std::string& splitError) {
  constexpr std::string_view kPath = "/chronograf/v1/sources";
  conf::BaseUrl base;
  if (!config.ChronografAddr.empty()) {
    const std::string& addr = config.ChronografAddr;
    if (conf::ParseBaseUrl(conf::HasScheme(addr) ? addr : "http://" + addr, base).ok()) {
      return base.origin() + base.prefix + std::string(kPath);
    }
  } else if (conf::HasScheme(config.GrafanaAddr) &&
             conf::ParseBaseUrl(config.GrafanaAddr, base).ok()) {
    return "http://" + base.host + ":8888" + std::string(kPath);
  }
  std::string ip;
  const platform::Result<hostport::HostPort> split = hostport::SplitHostPort(config.GrafanaAddr);
  if (split.ok()) {
    ip = split.value.host;
  } else {
    splitError = split.error;
    ip = "127.0.0.1";
  }
  return "http://" + ip + ":8888" + std::string(kPath);
}

RespInfo getRespInfo(const http::Result& result) {
  if (!result.answer) return {};
  return {text::EscapeControls(result.answer->status),
          text::EscapeControls(result.answer->body, text::LineBreaks::Keep)};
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

namespace {

void hide(std::string_view secret) {
  for (const std::string& form : json::SecretForms(secret)) logging::HideInLines(form);
}

// Every text within `value`, at any depth.
void hideTexts(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::String:
      hide(value.text());
      break;
    case json::Value::Kind::Array:
      for (const json::Value& item : value.items()) hideTexts(item);
      break;
    case json::Value::Kind::Object:
      for (const auto& member : value.members()) hideTexts(member.second);
      break;
    default:
      break;
  }
}

}  // namespace

void hideSecretsInLines(const conf::Config& config) {
  hide(config.GrafanaPass);
  hide(config.GrafanaToken);
  if (!config.GrafanaPass.empty())
    hide(text::Base64(config.GrafanaUser + ":" + config.GrafanaPass));
  for (const conf::Datasource& datasource : config.Datasource) {
    if (datasource.Password) hide(*datasource.Password);
    hide(datasource.BasicAuthPassword);
    if (datasource.SecureJsonData) hideTexts(*datasource.SecureJsonData);
  }
}

}  // namespace service
