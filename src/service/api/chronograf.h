// How Chronograf is spoken: where its sources are, the source and Kapacitor
// records as sent and listed, and the requests. Chronograf is reached
// without Grafana's credentials, token or organisation. Nothing here writes
// a line. Defined in chronograf.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conf/config.h"
#include "platform/http_client.h"
#include "service/api/grafana.h"

namespace service::api {

// One Chronograf source, as sent.
struct Connection {
  std::string Url;                  // url
  std::string Name;                 // name
  std::string UserName;             // username
  std::string Password;             // password
  bool Default = false;             // default
  std::string Telegraf;             // telegraf
  bool InsecureSkipVerify = false;  // insecureSkipVerify
  std::string MetaUrl;              // metaUrl
};

// One Kapacitor, as sent.
struct Kapacitors {
  std::string Url;                  // url
  std::string Name;                 // name
  std::string UserName;             // username
  std::string Password;             // password
  bool InsecureSkipVerify = false;  // insecureSkipVerify
};

// One source as Chronograf lists it: the Connection members stand in the
// same object as Id.
struct Connection2 {
  std::string Id;  // Id
  Connection connection;
};

// Chronograf's list of sources.
struct Connections {
  std::vector<Connection2> Sources;  // sources
};

// The InfluxDB, its meta service and the Kapacitor run next to Chronograf.
Connection defaultConnection();
Kapacitors defaultKapacitor();

std::string writeConnection(const Connection& c);
std::string writeKapacitor(const Kapacitors& k);

// Reads Chronograf's list. A member of the wrong kind is skipped and
// reported while the rest is still read, so the caller uses `out` also when
// an error comes back. Returns the reader's error, empty on success.
std::string readConnections(std::string_view text, Connections& out);

// The Chronograf sources URL ".../chronograf/v1/sources": chronograf_addr
// when set, else port 8888 of the Grafana host. `splitError` receives the
// host split's error when grafana_addr is "host:port" and cannot be split;
// the host is then 127.0.0.1.
std::string chronografSourcesUrl(const conf::Config& config, std::string& splitError);

// The Chronograf of the configuration, reached through the run's client.
class Chronograf {
 public:
  Chronograf(const conf::Config& config, http::Client& client);

  const std::string& sourcesUrl() const { return sourcesUrl_; }
  // Why grafana_addr could not be split for the URL; empty when it could.
  const std::string& splitError() const { return splitError_; }

  Outcome listSources() const;
  // Chronograf answers a created source or Kapacitor with 201.
  Outcome addSource(std::string_view body) const;
  // The Kapacitor always goes under source 1.
  Outcome addKapacitor(std::string_view body) const;

 private:
  http::Client& client_;
  std::string splitError_;
  std::string sourcesUrl_;
};

}  // namespace service::api
