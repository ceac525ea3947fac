// The configuration records from arbitrary bytes. Decoding must not crash,
// must agree with the plain reader on what is JSON, and the records that are
// written again as request bodies must write what was read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conf/config.h"
#include "fuzz_check.h"
#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "service/api/bodies.h"

namespace {

// Stops the run if the member is missing or isn't a string. The reference points into body, so
// body must outlive it.
const std::string& Text(const json::Value& body, std::string_view name) {
  const json::Value* v = body.find(name);
  FUZZ_CHECK(v != nullptr && v->kind() == json::Value::Kind::String, std::string(name));
  return v->text();
}

// As Text, for a member that has to be a boolean.
bool Flag(const json::Value& body, std::string_view name) {
  const json::Value* v = body.find(name);
  FUZZ_CHECK(v != nullptr && v->kind() == json::Value::Kind::Bool, std::string(name));
  return v->boolean();
}

// Demands an exact member count, so a member the body writer adds or drops is caught even if no
// check below names it.
json::Value ReadBody(const std::string& body, std::size_t members) {
  json::ParseResult parsed = json::Parse(body);
  FUZZ_CHECK(parsed.ok() && parsed.value.isObject(), body);
  FUZZ_CHECK(parsed.value.members().size() == members, body);
  return std::move(parsed.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  conf::Config config;
  const std::string error = conf::DecodeConfig(input, config).error;
  // Holds in one direction only: input that isn't JSON must give an error, but valid JSON may
  // still be refused as a configuration.
  if (!json::ParseOrdered(input).ok()) FUZZ_CHECK(!error.empty(), "not JSON, yet decoded");

  // Decoding is repeatable.
  conf::Config second;
  // Decodes into a fresh record, so nothing left from the first pass can influence the second.
  FUZZ_CHECK(conf::DecodeConfig(input, second).error == error, error);
  FUZZ_CHECK(
      second.GrafanaAddr == config.GrafanaAddr && second.Folders.size() == config.Folders.size(),
      "second decoding differs");

  // The loops don't depend on error; they go over whatever records the first decoding left in
  // config.
  for (const conf::Folder& f : config.Folders) {
    const json::Value body = ReadBody(service::api::folderBody(f), 4);
    FUZZ_CHECK(Text(body, "uid") == f.Uid && Text(body, "title") == f.Title, f.Uid);
    FUZZ_CHECK(Text(body, "dashboard_path") == f.DashboardPath, f.DashboardPath);
    FUZZ_CHECK(Flag(body, "dashboard_overwrite") == f.DashboardOverwrite, "overwrite");
  }
  for (const conf::ApiKey& k : config.ApiKeys) {
    const json::Value body = ReadBody(service::api::apiKeyBody(k), 2);
    FUZZ_CHECK(Text(body, "name") == k.Name && Text(body, "role") == k.Role, k.Name);
  }
  for (const conf::Datasource& d : config.Datasource) {
    // Nine members are always written and up to five more follow the optional fields. A record
    // with only User and Uid set must give 11.
    const std::size_t members = 9 + (d.User ? 1 : 0) + (d.Password ? 1 : 0) + (d.JsonData ? 1 : 0) +
                                (d.Uid ? 1 : 0) + (d.SecureJsonData ? 1 : 0);
    const std::string written = service::api::datasourceBody(d);
    const json::Value body = ReadBody(written, members);
    // Members in the order the record declares them.
    static const std::vector<std::string_view> kOrder = {
        "name",      "type",     "url",       "database",      "user",
        "password",  "access",   "basicAuth", "basicAuthUser", "basicAuthPassword",
        "isDefault", "jsonData", "uid",       "secureJsonData"};
    // Walks kOrder forwards only, so written members must form a subsequence of it. After
    // "database" next is 4; if "access" follows, "user" and "password" are passed over and next
    // becomes 7. A repeated, unknown or misplaced name runs off the end and fails.
    std::size_t next = 0;
    // Needs the reader that keeps the written order; the sorted members in body can't show it.
    const json::ParseResult asWritten = json::ParseOrdered(written);
    for (const json::Member& m : asWritten.value.members()) {
      while (next < kOrder.size() && kOrder[next] != m.first) ++next;
      FUZZ_CHECK(next < kOrder.size(), written);
      ++next;
    }
    FUZZ_CHECK(Text(body, "name") == d.Name && Text(body, "url") == d.Url, d.Name);
    FUZZ_CHECK(Text(body, "basicAuthPassword") == d.BasicAuthPassword, d.Name);
    FUZZ_CHECK(Flag(body, "basicAuth") == d.BasicAuth && Flag(body, "isDefault") == d.IsDefault,
               d.Name);
    // An absent optional has no member to compare; the count above already makes sure none was
    // written.
    if (d.User) FUZZ_CHECK(Text(body, "user") == *d.User, *d.User);
    if (d.Password) FUZZ_CHECK(Text(body, "password") == *d.Password, d.Name);
    if (d.JsonData) {
      const json::Value* jd = body.find("jsonData");
      // defaultDatabase first, then every other member the entry gave.
      FUZZ_CHECK(
          jd != nullptr && jd->isObject() && jd->members().size() == 1 + d.JsonData->Others.size(),
          d.Name);
      FUZZ_CHECK(Text(*jd, "defaultDatabase") == d.JsonData->DefaultDatabase, d.Name);
      // Looks at the raw text, because the position of defaultDatabase is lost once the members
      // are sorted.
      FUZZ_CHECK(written.find(R"("jsonData":{"defaultDatabase":)") != std::string::npos, written);
    }
  }
  return 0;
}
