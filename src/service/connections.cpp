// The Chronograf module: registers a default InfluxDB source and a Kapacitor
// in the Chronograf at chronograf_addr, or else the one that runs on the
// Grafana host, unless it lists a source with the id "1" already. Chronograf
// is reached without Grafana's credentials, token or organisation.
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/record.h"
#include "service/import.h"
#include "service/request.h"

namespace service {
namespace {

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

void readConnection2(json::RecordReader& r, const json::Value& v, Connection2& s) {
  Connection& c = s.connection;
  r.object(
      v,
      {
          {"Id", [&](const json::Value& m) { r.text(m, s.Id, "Id"); }},
          {"url", [&](const json::Value& m) { r.text(m, c.Url, "url"); }},
          {"name", [&](const json::Value& m) { r.text(m, c.Name, "name"); }},
          {"username", [&](const json::Value& m) { r.text(m, c.UserName, "username"); }},
          {"password", [&](const json::Value& m) { r.text(m, c.Password, "password"); }},
          {"default", [&](const json::Value& m) { r.boolean(m, c.Default, "default"); }},
          {"telegraf", [&](const json::Value& m) { r.text(m, c.Telegraf, "telegraf"); }},
          {"insecureSkipVerify",
           [&](const json::Value& m) { r.boolean(m, c.InsecureSkipVerify, "insecureSkipVerify"); }},
          {"metaUrl", [&](const json::Value& m) { r.text(m, c.MetaUrl, "metaUrl"); }},
      },
      "Connection2");
}

// Reads Chronograf's list. A member of the wrong kind is skipped and
// reported while the rest is still read, so the caller uses `out` also when
// an error comes back. Returns the reader's error, empty on success.
std::string readConnections(std::string_view text, Connections& out) {
  const json::ParseResult parsed = json::ParseOrdered(text);
  if (!parsed.ok()) return parsed.error;
  json::RecordReader r;
  r.object(parsed.value,
           {{"sources",
             [&](const json::Value& m) {
               r.list<Connection2>(
                   m, out.Sources, "sources",
                   [&](const json::Value& e, Connection2& s) { readConnection2(r, e, s); });
             }}},
           "Connections");
  return r.ok() ? std::string() : r.error();
}

// Chronograf answers a created source or Kapacitor with 201.
bool created(const http::Result& result) {
  return succeeded(result, 200) || succeeded(result, 201);
}

}  // namespace

void addConnections(const conf::Config& config, http::Client& client, const std::string& modules,
                    RunTally& tally) {
  if (!config.Chronograf || !moduleSelected(modules, "connection")) return;
  // The default source and its Kapacitor.
  Count& count = tally.open("adding Chronograf entries", "added", "Chronograf entries", 2);

  std::string splitError;
  std::string url = chronografSourcesUrl(config, splitError);
  if (!splitError.empty()) {
    logging::Printf("grafana_addr %s split error: %v", config.GrafanaAddr, splitError);
    tally.failedStep(count);
  }

  Connections connectionList;
  const http::Result listed = client.send({"GET", url, nullptr, {}});
  if (tally.interrupted()) return;
  const RespInfo listInfo = getRespInfo(listed);
  if (!succeeded(listed)) {
    logging::Printf("get connection failed, err:%v, status:%s, message:%s",
                    logging::ErrorText(listed.error), listInfo.status, listInfo.message);
    tally.failedStep(count);
  } else {
    const std::string error = readConnections(listed.answer->body, connectionList);
    if (!error.empty()) {
      logging::Printf("Unmarshal connections failed, err: %v", error);
      tally.failedStep(count);
    }
  }

  for (const Connection2& source : connectionList.Sources) {
    if (source.Id == "1") {
      logging::Printf("default connection id = 1 is exist, no need to add, now exit.");
      count.total = 0;
      count.note = "source 1 exists already";
      return;
    }
  }

  const Connection connection = defaultConnection();
  const std::string body = writeConnection(connection);
  tally.sending("the Chronograf source " + connection.Name);
  const http::Result added = client.send({"POST", url, nullptr, body});
  if (tally.interrupted()) return;
  const RespInfo addInfo = getRespInfo(added);
  if (!created(added)) {
    logging::Printf("add connection %s failed, params: %s, err:%v, status:%s, message:%s",
                    connection.Name, body, logging::ErrorText(added.error), addInfo.status,
                    addInfo.message);
    tally.failed(count);
    return;
  }
  logging::Printf("add connection %s success", connection.Name);
  tally.succeeded(count);

  // The Kapacitor always goes under source 1, whatever id Chronograf gave the
  // source just created.
  const Kapacitors kapacitor = defaultKapacitor();
  const std::string kapacitorBody = writeKapacitor(kapacitor);
  url += "/1/kapacitors";
  tally.sending("the Chronograf Kapacitor " + kapacitor.Name);
  const http::Result kapacitorAdded = client.send({"POST", url, nullptr, kapacitorBody});
  if (tally.interrupted()) return;
  const RespInfo kapacitorInfo = getRespInfo(kapacitorAdded);
  if (!created(kapacitorAdded)) {
    logging::Printf("add kapacitor %s failed, params: %s, err:%v, status:%s, message:%s",
                    kapacitor.Name, kapacitorBody, logging::ErrorText(kapacitorAdded.error),
                    kapacitorInfo.status, kapacitorInfo.message);
    tally.failed(count);
    return;
  }
  logging::Printf("add kapacitor %s success", kapacitor.Name);
  tally.succeeded(count);
}

}  // namespace service
