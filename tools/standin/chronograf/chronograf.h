// The stand-in Chronograf (1.x API): sources and their Kapacitors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http.h"

namespace standin {

struct SourceRec {
  std::int64_t id = 0;
  std::string name;
  std::string type;
  std::string username;
  std::string sharedSecret;
  std::string url;
  std::string metaUrl;
  bool insecureSkipVerify = false;
  bool isDefault = false;
  std::string telegraf;
  std::string organization;
  std::string role;
  std::string defaultRP;
  std::string defaultDB;
  std::string version;
};

struct KapacitorRec {
  std::int64_t id = 0;
  std::int64_t sourceId = 0;
  std::string name;
  std::string url;
  std::string username;
  bool insecureSkipVerify = false;
  bool active = false;
  std::string organization;
};

struct ChronografState {
  std::vector<SourceRec> sources;
  std::int64_t nextSourceId = 1;  // a sequence: deleted ids are not reused
  std::vector<KapacitorRec> kapacitors;
  std::int64_t nextKapacitorId = 1;
  // Answer every new source with 400 "Error contacting source", as a real
  // Chronograf does when InfluxDB cannot be reached.
  bool influxDown = false;
};

// The source a Chronograf gets for a local InfluxDB, with id 1.
void AddDefaultSource(ChronografState& st);

Answer HandleChronograf(ChronografState& st, const Request& req);

}  // namespace standin
