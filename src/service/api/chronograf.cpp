/*
 * Reaches a Chronograf server: works out the address of its source list from the configuration,
 * lists sources, and adds sources and kapacitors. The address is computed once, when the
 * Chronograf object is made, and used by each request after that. writeConnection and
 * writeKapacitor give bodies in the form that addSource and addKapacitor post, and readConnections
 * reads a source list back into records. A listing succeeds by the general rule for results, an
 * addition only with a status that means creation.
 */
#include "service/api/chronograf.h"

#include "conf/connection.h"
#include "platform/host_split.h"
#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/record.h"

namespace service::api {
namespace {

// Only Id belongs to the outer record; the other members go into the connection inside it. Errors
// stay in the shared reader `r`, so nothing is returned here and readConnections asks once at the
// end.
void readConnection2(json::RecordReader& r, const json::View& v, Connection2& s) {
  Connection& c = s.connection;
  r.object(
      v,
      {
          {"Id", [&](const json::View& m) { r.text(m, s.Id, "Id"); }},
          {"url", [&](const json::View& m) { r.text(m, c.Url, "url"); }},
          {"name", [&](const json::View& m) { r.text(m, c.Name, "name"); }},
          {"username", [&](const json::View& m) { r.text(m, c.UserName, "username"); }},
          {"password", [&](const json::View& m) { r.text(m, c.Password, "password"); }},
          {"default", [&](const json::View& m) { r.boolean(m, c.Default, "default"); }},
          {"telegraf", [&](const json::View& m) { r.text(m, c.Telegraf, "telegraf"); }},
          {"insecureSkipVerify",
           [&](const json::View& m) { r.boolean(m, c.InsecureSkipVerify, "insecureSkipVerify"); }},
          {"metaUrl", [&](const json::View& m) { r.text(m, c.MetaUrl, "metaUrl"); }},
      },
      "Connection2");
}

// Only the statuses of a creation count: the URL is the Chronograf's own.
bool created(const http::Result& result) { return meansSuccess({"POST", {}, kCreated}, result); }

}  // namespace

// Describes an InfluxDB on the same machine, marked as the default source. User name, password and
// insecureSkipVerify are not set here and keep what Connection starts with.
Connection defaultConnection() {
  Connection c;
  c.Url = "http://127.0.0.1:8086";
  c.Name = "Influx";
  c.Default = true;
  c.Telegraf = "telegraf";
  c.MetaUrl = "http://127.0.0.1:8091";
  return c;
}

Kapacitors defaultKapacitor() {
  Kapacitors k;
  k.Url = "http://127.0.0.1:9092/";
  k.Name = "Kapacitor";
  return k;
}

// Writes all eight members, empty ones included, under the same keys that readConnection2 reads,
// so the two have to be changed together. The Id is not part of it.
std::string writeConnection(const Connection& c) {
  json::Writer w;
  w.beginObject()
      .key("url")
      .string(c.Url)
      .key("name")
      .string(c.Name)
      .key("username")
      .string(c.UserName)
      .key("password")
      .string(c.Password)
      .key("default")
      .boolean(c.Default)
      .key("telegraf")
      .string(c.Telegraf)
      .key("insecureSkipVerify")
      .boolean(c.InsecureSkipVerify)
      .key("metaUrl")
      .string(c.MetaUrl)
      .endObject();
  return w.take();
}

std::string writeKapacitor(const Kapacitors& k) {
  json::Writer w;
  w.beginObject()
      .key("url")
      .string(k.Url)
      .key("name")
      .string(k.Name)
      .key("username")
      .string(k.UserName)
      .key("password")
      .string(k.Password)
      .key("insecureSkipVerify")
      .boolean(k.InsecureSkipVerify)
      .endObject();
  return w.take();
}

// Returns the error text, empty on success. Text that is not JSON returns before `out` is touched.
std::string readConnections(std::string_view text, Connections& out) {
  const platform::Result<json::Document> read = json::Document::Read(std::string(text));
  if (!read.ok()) return read.error;
  json::RecordReader r;
  r.object(json::View(read.value),
           {{"sources",
             [&](const json::View& m) {
               // The reader is captured by reference so that an error inside one source reaches
               // the same `r` that is asked below.
               r.list<Connection2>(
                   m, out.Sources, "sources",
                   [&](const json::View& e, Connection2& s) { readConnection2(r, e, s); });
             }}},
           "Connections");
  return r.ok() ? std::string() : r.error();
}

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
    // Only the host is taken from Grafana's URL; its scheme, port and path belong to Grafana and
    // are replaced.
    return "http://" + base.host + ":8888" + std::string(kPath);
  }
  std::string ip;
  const platform::Result<hostport::HostPort> split = hostport::SplitHostPort(config.GrafanaAddr);
  if (split.ok()) {
    ip = split.value.host;
  } else {
    // The error is handed over beside a usable loopback address, not in place of one, so the
    // caller gets a URL in either case. `splitError` is left alone on the other ways out.
    splitError = split.error;
    ip = "127.0.0.1";
  }
  return "http://" + ip + ":8888" + std::string(kPath);
}

// Computing sourcesUrl_ writes into splitError_, so splitError_ must be declared before it in the
// class: members are initialised in declaration order, and a string that is not yet constructed
// must not be assigned.
Chronograf::Chronograf(const conf::Config& config, http::Client& client)
    : client_(client), sourcesUrl_(chronografSourcesUrl(config, splitError_)) {}

Outcome Chronograf::listSources() const {
  // The outcome starts as not ok and is judged on the next line, because the judgement reads the
  // result already stored in it.
  Outcome outcome{client_.send({"GET", sourcesUrl_, nullptr, {}}), false};
  outcome.ok = succeeded(outcome.result);
  return outcome;
}

Outcome Chronograf::addSource(std::string_view body) const {
  Outcome outcome{client_.send({"POST", sourcesUrl_, nullptr, body}), false};
  outcome.ok = created(outcome.result);
  return outcome;
}

Outcome Chronograf::addKapacitor(std::string_view body) const {
  // The kapacitor is attached to the source with id 1, so that source has to exist on the server
  // before this call.
  Outcome outcome{client_.send({"POST", sourcesUrl_ + "/1/kapacitors", nullptr, body}), false};
  outcome.ok = created(outcome.result);
  return outcome;
}

}  // namespace service::api
