/*
 * Checks the connection settings of a decoded Config and hands them to the HTTP client in its own
 * structures. ResolveConnection goes first: it checks the addresses, replaces secrets in place
 * through ExpandSecret, then checks the TLS files, and stops at the first problem. ParseBaseUrl
 * splits an address and leaves host and port to ParseAuthority. Failures travel up as a Status
 * whose text gains the member's name on the way.
 */
#include "conf/connection.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/tls_key.h"

namespace conf {
namespace {

// Accepts a letter followed by letters, digits, "+", "-" or ".", so "1http" and an empty scheme
// are refused. The casts matter because the cctype functions are undefined for a negative char.
bool IsSchemeText(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

// Reads "host[:port]" of a base URL.
platform::Status ParseAuthority(std::string_view authority, BaseUrl& out) {
  if (authority.find('@') != std::string_view::npos) {
    return {
        "user-info (\"name@\") is not allowed in the address; give grafana_user and grafana_pass, or "
        "grafana_token"};
  }
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  // Inside brackets a colon belongs to the address, so the port is looked for after the "]": in
  // "[::1]:3000" that is at index 4, which gives host "[::1]" and port "3000".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {"the IPv6 address has no closing \"]\""};
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':')
      return {"the address cannot be read as host[:port]"};
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
  } else {
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      hasPort = true;
    }
    // The split was at the last colon, so a colon still in host means a bare IPv6 address or one
    // port too many: "::1" splits into ":" and "1" and is refused.
    if (host.find_first_of(":[]") != std::string_view::npos) {
      return {"the address cannot be read as host[:port]"};
    }
  }
  if (host.empty() || host == "[]") return {"the URL names no host"};
  // hasPort tells "h:" from "h": both leave port empty, but the first is an error and the second
  // means the scheme's own port.
  if (hasPort) {
    bool digits = !port.empty() && port.size() <= 5;
    long value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
      value = value * 10 + (c - '0');
    }
    if (!digits || value < 1 || value > 65535) {
      return {"the port \"" + std::string(port) + "\" is not a number from 1 to 65535"};
    }
  }
  out.host.assign(host);
  out.port.assign(port);
  return {};
}

platform::Status CheckTlsFile(std::string_view member, const std::string& path) {
  if (path.empty()) return {};
  // Read once here so that a missing or unreadable file stops the run before
  // any request; curl reads it again for itself.
  const platform::Result<std::string> file = fs::ReadRegularFile(path);
  if (!file.ok()) return {"tls." + std::string(member) + ": cannot read the file: " + file.error};
  return {};
}

}  // namespace

std::string BaseUrl::origin() const {
  std::string text = scheme + "://" + host;
  if (!port.empty()) text += ":" + port;
  return text;
}

bool HasScheme(std::string_view addr) { return addr.find("://") != std::string_view::npos; }

// On failure out may already hold the scheme, so its fields are to be used only after an ok
// status.
platform::Status ParseBaseUrl(std::string_view text, BaseUrl& out) {
  const auto mark = text.find("://");
  if (mark == std::string_view::npos) return {"the address has no scheme"};
  const std::string_view scheme = text.substr(0, mark);
  if (!IsSchemeText(scheme)) return {"the address cannot be read as scheme://host[:port][/prefix]"};
  out.scheme = text::LowerAscii(scheme);
  if (out.scheme != "http" && out.scheme != "https") {
    return {"the scheme \"" + out.scheme + "\" is not http or https"};
  }
  const std::string_view rest = text.substr(mark + 3);
  // Runs before the split at "/", so it covers the prefix as well as the host. The unsigned cast
  // lets bytes from 0x80 up pass; as negative char values they would fall under the 0x20 test.
  for (char ch : rest) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f || c == '\\') {
      return {"the address holds a space, a backslash or a control character"};
    }
  }
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return {"a base URL holds no query (\"?\") or fragment (\"#\")"};
  }
  const auto slash = rest.find('/');
  if (platform::Status authority = ParseAuthority(rest.substr(0, slash), out); !authority.ok()) {
    return authority;
  }
  // The prefix keeps its first slash and loses those at its end: "/grafana/" becomes "/grafana"
  // and a lone "/" becomes empty, so a path that starts with a slash can follow it without
  // doubling.
  out.prefix = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  while (!out.prefix.empty() && out.prefix.back() == '/') out.prefix.pop_back();
  return {};
}

platform::Status ExpandSecret(std::string& value) {
  const std::string_view text = value;
  auto inside = [&](std::string_view opening) -> std::optional<std::string> {
    if (text.size() <= opening.size() || text.substr(0, opening.size()) != opening ||
        text.back() != '}') {
      return std::nullopt;
    }
    // For "$__env{A}", 9 characters with an opening of 7, this takes 1 character from index 7. It
    // is a copy, so it stays valid when value, which text views, is overwritten.
    return std::string(text.substr(opening.size(), text.size() - opening.size() - 1));
  };
  // A variable set to nothing gives an empty value and no error; an unset one fails. The result is
  // not expanded again, so a variable holding "$__file{...}" yields that very text.
  if (const auto name = inside("$__env{")) {
    const char* found = std::getenv(name->c_str());
    if (found == nullptr) return {"the environment variable " + *name + " is not set"};
    // Grafana trims what it reads this way, so a token written with a
    // final line break, or a CRLF, still serves.
    value = text::TrimWhiteSpace(found);
    return {};
  }
  if (const auto path = inside("$__file{")) {
    platform::Result<std::string> file = fs::ReadRegularFile(*path);
    if (!file.ok()) return {"cannot read the file: " + file.error};
    value = text::TrimWhiteSpace(file.value);
    return {};
  }
  return {};
}

platform::Status ResolveConnection(Config& config) {
  // Scratch space for both addresses: parsing serves to find errors, and the parts are not kept.
  BaseUrl base;
  if (HasScheme(config.GrafanaAddr)) {
    const platform::Status parsed = ParseBaseUrl(config.GrafanaAddr, base);
    if (!parsed.ok()) return {"grafana_addr: " + parsed.error};
  } else if (config.GrafanaAddr.find('/') != std::string::npos) {
    // "host:3000/" would send "//api/..." and "host:3000/grafana" would put
    // the path before the port's requests; only a base URL has a path.
    return {"grafana_addr: " + text::Quote(config.GrafanaAddr) +
            " holds a \"/\": host:port has no path; write a base URL, http://host:port/path"};
  }
  if (!config.ChronografAddr.empty()) {
    const std::string& addr = config.ChronografAddr;
    // The scheme is added to the parsed text alone, so host:port meets the same checks while
    // config stays as written.
    const platform::Status parsed = ParseBaseUrl(HasScheme(addr) ? addr : "http://" + addr, base);
    if (!parsed.ok()) return {"chronograf_addr: " + parsed.error};
  }
  for (const auto& [member, secret] :
       {std::pair<std::string_view, std::string&>{"grafana_pass", config.GrafanaPass},
        {"grafana_token", config.GrafanaToken}}) {
    if (const platform::Status expanded = ExpandSecret(secret); !expanded.ok()) {
      return {std::string(member) + ": " + expanded.error};
    }
    // Checked after expansion, since trimming takes line breaks off the ends but leaves one in the
    // middle of a file's text.
    if (text::HasControlCharacter(secret)) {
      return {std::string(member) +
              ": the value holds a control character (a line break, a tab, ...), "
              "which no request header may carry"};
    }
  }
  if (config.Restore) {
    // Secrets of the restore, each named by its place in the file.
    const auto expandGroups = [](std::map<std::string, std::map<std::string, std::string>>& groups,
                                 const std::string& field) -> platform::Status {
      for (auto& [name, secrets] : groups) {
        for (auto& [member, secret] : secrets) {
          if (const platform::Status expanded = ExpandSecret(secret); !expanded.ok()) {
            return {"restore.secrets." + field + "." + name + "." + member + ": " + expanded.error};
          }
        }
      }
      return {};
    };
    if (platform::Status s = expandGroups(config.Restore->ContactPointSecrets, "contact_points");
        !s.ok())
      return s;
    if (platform::Status s = expandGroups(config.Restore->DatasourceSecrets, "datasources");
        !s.ok())
      return s;
  }
  const Tls& tls = config.Tls;
  if (!tls.CertFile.empty() && tls.KeyFile.empty()) {
    return {"tls: cert_file is given without key_file; a client certificate needs both"};
  }
  if (tls.CertFile.empty() && !tls.KeyFile.empty()) {
    return {"tls: key_file is given without cert_file; a client certificate needs both"};
  }
  for (const auto& [member, path] :
       {std::pair<std::string_view, const std::string&>{"ca_file", tls.CaFile},
        {"cert_file", tls.CertFile},
        {"key_file", tls.KeyFile}}) {
    if (platform::Status readable = CheckTlsFile(member, path); !readable.ok()) return readable;
  }
  // By here the pair checks above guarantee a cert_file too, and both files could be read.
  if (!tls.KeyFile.empty()) {
    if (const platform::Status key = tls::CheckClientKey(tls.CertFile, tls.KeyFile); !key.ok()) {
      return {"tls.key_file: " + key.error};
    }
  }
  return {};
}

http::TlsOptions TlsOptionsOf(const Config& config) {
  return {config.Tls.CaFile, config.Tls.CertFile, config.Tls.KeyFile,
          config.Tls.InsecureSkipVerify};
}

http::Limits LimitsOf(const Config& config) {
  // The cast comes before the shift: 256 << 20 is 268435456 bytes, but the largest setting, 65536,
  // gives 2^36, which does not fit in 32 bits.
  return {static_cast<std::size_t>(config.SizeLimitMb) << 20,
          static_cast<long>(config.RequestTimeoutS)};
}

http::Retry RetryOf(const Config& config) {
  if (!config.Retry) return {};
  return {static_cast<int>(config.Retry->Attempts), static_cast<long>(config.Retry->MaxWaitS)};
}

}  // namespace conf
