/*
 * Turns the JSON text of a configuration file into a Config and refuses settings outside their
 * allowed values. ParseConfig drives the load: it checks the path, reads the file, has
 * DecodeConfig fill a new Config and then has ResolveConnection work on the decoded settings.
 * DecodeConfig hands one RecordReader down through the read functions, which each fill one part of
 * the Config from a View of the parsed document. That reader carries the error state, which is
 * looked at once after the whole walk, and the checks across members and on ranges follow only
 * when the walk went well.
 */
#include "conf/config.h"

#include "conf/connection.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/record.h"
#include "platform/text.h"

namespace conf {
namespace {

using json::RecordReader;
using json::View;

// Beyond this many connections at once a server is more likely to refuse
// or slow down than to answer sooner.
constexpr std::int64_t kMaxConcurrency = 32;
// A day: a request that waits longer than that is not waiting for an answer.
constexpr std::int64_t kMaxRequestTimeoutS = 86400;
// 64 GiB: more than any machine that runs this would give one answer.
constexpr std::int64_t kMaxSizeLimitMb = std::int64_t{64} * 1024;
// Ten sends of one request are as patient as a run should be with a server
// that keeps turning it away; an hour is the longest wait worth waiting.
constexpr std::int64_t kMaxRetryAttempts = 10;
constexpr std::int64_t kMaxRetryWaitS = 3600;

// Each pair ties a member name to a lambda that writes straight into f, so a member the file
// leaves out keeps the default from the Folder declaration. parent_uid goes through optionalText
// because its field is optional, and absent must stay distinct from an empty text.
void readFolder(RecordReader& r, const View& v, Folder& f) {
  r.object(
      v,
      {
          {"uid", [&](const View& m) { r.text(m, f.Uid, "uid"); }},
          {"title", [&](const View& m) { r.text(m, f.Title, "title"); }},
          {"dashboard_path", [&](const View& m) { r.text(m, f.DashboardPath, "dashboard_path"); }},
          {"dashboard_overwrite",
           [&](const View& m) { r.boolean(m, f.DashboardOverwrite, "dashboard_overwrite"); }},
          {"parent_uid", [&](const View& m) { r.optionalText(m, f.ParentUid, "parent_uid"); }},
          {"dashboard_keep_all",
           [&](const View& m) { r.boolean(m, f.DashboardKeepAll, "dashboard_keep_all"); }},
          {"permission_keep_existing",
           [&](const View& m) {
             r.boolean(m, f.PermissionKeepExisting, "permission_keep_existing");
           }},
      },
      "Folder");
}

// Handles null and wrong kinds itself and walks the members by hand instead of through a name
// table, because names it does not know are data to keep here, not members to pass over.
void readJsonData(RecordReader& r, const View& v, std::optional<conf::JsonData>& out) {
  if (v.isNull()) {
    out.reset();
    return;
  }
  if (!v.isObject()) {
    r.wrongKind(v, "jsonData", "object");
    return;
  }
  // Created only when absent, so a second jsonData object in the same data source adds to the
  // first: {"a":1} followed by {"b":2} leaves both a and b in Others.
  if (!out) out.emplace();
  conf::JsonData& d = *out;
  // The members in the order written: of a name given twice the later value
  // counts, as for every other member of the file.
  for (const auto& [name, value] : v.members()) {
    // Letter case is ignored for this one name, so "DefaultDatabase" and "DEFAULTDATABASE" fill
    // the same field and do not end up in Others, where they would be written a second time beside
    // it.
    if (json::EqualFold(name, "defaultDatabase")) {
      r.text(value, d.DefaultDatabase, "defaultDatabase");
    } else {
      // Others holds the written JSON of the value, not its decoded text, so the text x is kept
      // with its quotes and a nested object as one string. insert_or_assign lets the later of two
      // equal names win: {"a":1,"a":2} leaves a as 2, where a plain insert would keep 1.
      d.Others.insert_or_assign(std::string(name), value.write());
    }
  }
}

// secureJsonData: any object; null leaves it absent.
void readSecureJsonData(RecordReader& r, const View& v, std::optional<json::Document>& out) {
  if (v.isNull()) {
    out.reset();
  } else if (!v.isObject()) {
    r.wrongKind(v, "secureJsonData", "object");
  } else {
    // Its own document, so that the configuration does not hold on to the
    // text of the whole file; a writing reads back in one pass.
    platform::Result<json::Document> read = json::Document::Read(v.write());
    out = std::move(read.value);
  }
}

// Plain members go straight into their fields. User, Password and Uid use optionalText so that an
// absent one can be left out of the request body, and the two nested objects go to their own
// functions, which treat null as absent.
void readDatasource(RecordReader& r, const View& v, conf::Datasource& d) {
  r.object(
      v,
      {
          {"name", [&](const View& m) { r.text(m, d.Name, "name"); }},
          {"type", [&](const View& m) { r.text(m, d.Type, "type"); }},
          {"url", [&](const View& m) { r.text(m, d.Url, "url"); }},
          {"database", [&](const View& m) { r.text(m, d.Database, "database"); }},
          {"user", [&](const View& m) { r.optionalText(m, d.User, "user"); }},
          {"password", [&](const View& m) { r.optionalText(m, d.Password, "password"); }},
          {"access", [&](const View& m) { r.text(m, d.Access, "access"); }},
          {"basicAuth", [&](const View& m) { r.boolean(m, d.BasicAuth, "basicAuth"); }},
          {"basicAuthUser", [&](const View& m) { r.text(m, d.BasicAuthUser, "basicAuthUser"); }},
          {"basicAuthPassword",
           [&](const View& m) { r.text(m, d.BasicAuthPassword, "basicAuthPassword"); }},
          {"isDefault", [&](const View& m) { r.boolean(m, d.IsDefault, "isDefault"); }},
          {"jsonData", [&](const View& m) { readJsonData(r, m, d.JsonData); }},
          {"uid", [&](const View& m) { r.optionalText(m, d.Uid, "uid"); }},
          {"secureJsonData", [&](const View& m) { readSecureJsonData(r, m, d.SecureJsonData); }},
      },
      "Datasource");
}

// Fills one key record. The range of expiry_seconds is not checked here but in DecodeConfig, which
// knows the position of the key in the list and can name it in the error.
void readApiKey(RecordReader& r, const View& v, ApiKey& k) {
  r.object(v,
           {
               {"name", [&](const View& m) { r.text(m, k.Name, "name"); }},
               {"role", [&](const View& m) { r.text(m, k.Role, "role"); }},
               {"expiry_seconds",
                [&](const View& m) {
                  // Null sets nothing, so the key has no expiry. Going on would store the 0 from
                  // the local below, and DecodeConfig would then refuse the file for a value below
                  // 1.
                  if (m.isNull()) return;
                  // The number is read into a plain local because the field is optional, and is
                  // then stored as present. A written 0 therefore counts as given and is refused
                  // later, unlike a missing member.
                  std::int64_t seconds = 0;
                  r.integer(m, seconds, "expiry_seconds");
                  k.ExpirySeconds = seconds;
                }},
               {"token_file", [&](const View& m) { r.text(m, k.TokenFile, "token_file"); }},
           },
           "ApiKey");
}

// Null takes the whole export section away, another kind is reported and leaves out untouched, and
// an object is read member by member. The texts of layout and organizations are taken as they
// come; DecodeConfig judges them together once the whole file is read, since the order of members
// in the file is free.
void readExport(RecordReader& r, const View& v, std::optional<conf::Export>& out) {
  if (v.isNull()) {
    out.reset();
    return;
  }
  if (!v.isObject()) {
    r.wrongKind(v, "export", "object");
    return;
  }
  if (!out) out.emplace();
  conf::Export& e = *out;
  r.object(
      v,
      {
          {"folder_uid", [&](const View& m) { r.textList(m, e.FolderUid, "folder_uid"); }},
          {"dashboard_uid", [&](const View& m) { r.textList(m, e.DashboardUid, "dashboard_uid"); }},
          {"export_path", [&](const View& m) { r.text(m, e.ExportPath, "export_path"); }},
          {"layout", [&](const View& m) { r.text(m, e.Layout, "layout"); }},
          {"indent", [&](const View& m) { r.boolean(m, e.Indent, "indent"); }},
          {"alerting", [&](const View& m) { r.boolean(m, e.Alerting, "alerting"); }},
          {"organizations", [&](const View& m) { r.text(m, e.Organizations, "organizations"); }},
      },
      "Export");
}

// An object of objects of texts, by name: the secrets of each data source
// or contact point.
void readSecretGroups(RecordReader& r, const View& v, std::string_view field,
                      std::map<std::string, std::map<std::string, std::string>>& out) {
  // Null adds nothing and, unlike in the readers of optional sections, does not clear what an
  // earlier member of the same name put into the map.
  if (v.isNull()) return;
  if (!v.isObject()) {
    r.wrongKind(v, field, "object");
    return;
  }
  for (const View::Member group : v.members()) {
    // A null group is skipped before the map is touched, so its name gets no entry, whereas an
    // empty object gets an empty one from the lookup below.
    if (group.value.isNull()) continue;
    if (!group.value.isObject()) {
      r.wrongKind(group.value, field, "object");
      return;
    }
    // The lookup creates the group or finds the one already there, so a name given twice is
    // merged: {"a":{"x":"1"},"a":{"y":"2"}} gives a both x and y.
    auto& secrets = out[std::string(group.name)];
    for (const View::Member m : group.value.members()) {
      // The label passed on is that of the section, such as "datasources", and not the name of the
      // single secret.
      r.text(m.value, secrets[std::string(m.name)], field);
    }
  }
}

// restore.secrets: {"datasources": {name: {secure member: text}},
// "contact_points": {name: {setting: text}}}.
void readRestoreSecrets(RecordReader& r, const View& v, conf::Restore& out) {
  // Both maps live directly in Restore and not in an optional, so null has nothing to reset and
  // leaves them as they are.
  if (v.isNull()) return;
  r.object(
      v,
      {
          {"datasources",
           [&](const View& m) { readSecretGroups(r, m, "datasources", out.DatasourceSecrets); }},
          {"contact_points",
           [&](const View& m) {
             readSecretGroups(r, m, "contact_points", out.ContactPointSecrets);
           }},
      },
      "Secrets");
}

void readRestore(RecordReader& r, const View& v, std::optional<conf::Restore>& out) {
  if (v.isNull()) {
    out.reset();
    return;
  }
  if (!v.isObject()) {
    r.wrongKind(v, "restore", "object");
    return;
  }
  // A new Restore starts from its declared defaults, so {"path":"b"} still has MapDatasources true
  // and the other switches false.
  if (!out) out.emplace();
  conf::Restore& e = *out;
  r.object(
      v,
      {
          {"path", [&](const View& m) { r.text(m, e.Path, "path"); }},
          {"overwrite", [&](const View& m) { r.boolean(m, e.Overwrite, "overwrite"); }},
          {"permissions", [&](const View& m) { r.boolean(m, e.Permissions, "permissions"); }},
          {"datasources", [&](const View& m) { r.boolean(m, e.Datasources, "datasources"); }},
          {"map_datasources",
           [&](const View& m) { r.boolean(m, e.MapDatasources, "map_datasources"); }},
          {"alerting", [&](const View& m) { r.boolean(m, e.Alerting, "alerting"); }},
          {"alerting_policies",
           [&](const View& m) { r.boolean(m, e.AlertingPolicies, "alerting_policies"); }},
          {"create_organizations",
           [&](const View& m) { r.boolean(m, e.CreateOrganizations, "create_organizations"); }},
          {"secrets", [&](const View& m) { readRestoreSecrets(r, m, e); }},
      },
      "Restore");
}

void readTls(RecordReader& r, const View& v, conf::Tls& t) {
  // Tls is a plain member of Config without an absent state, so null is expressed by putting the
  // default values back.
  if (v.isNull()) {
    t = conf::Tls();
    return;
  }
  if (!v.isObject()) {
    r.wrongKind(v, "tls", "object");
    return;
  }
  r.object(v,
           {
               {"ca_file", [&](const View& m) { r.text(m, t.CaFile, "ca_file"); }},
               {"cert_file", [&](const View& m) { r.text(m, t.CertFile, "cert_file"); }},
               {"key_file", [&](const View& m) { r.text(m, t.KeyFile, "key_file"); }},
               {"insecure_skip_verify",
                [&](const View& m) { r.boolean(m, t.InsecureSkipVerify, "insecure_skip_verify"); }},
           },
           "Tls");
}

// An object of texts; null is no map. Of a name given twice the later
// value counts.
void readDatasourceMap(RecordReader& r, const View& v,
                       std::optional<std::map<std::string, std::string>>& out) {
  if (v.isNull()) {
    out.reset();
    return;
  }
  if (!v.isObject()) {
    r.wrongKind(v, "datasource_map", "object");
    return;
  }
  // Always a new map, unlike the sections that keep an existing record: a second datasource_map
  // replaces the first whole. It also makes {} a present but empty map, which Config treats
  // differently from an absent one.
  out.emplace();
  for (const View::Member m : v.members()) {
    // A fresh text for each member, so nothing of an earlier value under the same name can carry
    // over into the entry.
    std::string target;
    r.text(m.value, target, "datasource_map");
    (*out)[std::string(m.name)] = std::move(target);
  }
}

void readRetry(RecordReader& r, const View& v, std::optional<conf::Retry>& out) {
  if (v.isNull()) {
    out.reset();
    return;
  }
  if (!v.isObject()) {
    r.wrongKind(v, "retry", "object");
    return;
  }
  // The defaults of Retry fill what the object leaves out: {"attempts":5} gives 5 attempts and a
  // longest wait of 30 seconds. Without the object the optional stays empty and the range checks
  // on it are skipped.
  if (!out) out.emplace();
  conf::Retry& e = *out;
  r.object(v,
           {
               {"attempts", [&](const View& m) { r.integer(m, e.Attempts, "attempts"); }},
               {"max_wait_s", [&](const View& m) { r.integer(m, e.MaxWaitS, "max_wait_s"); }},
           },
           "Retry");
}

}  // namespace

// Works in three stages: parse the text, walk the document into c, then check the values. A text
// that does not parse leaves c untouched, but a later failure leaves it partly filled, so a caller
// must drop c when the status is an error.
platform::Status DecodeConfig(std::string_view text, Config& c) {
  platform::Result<json::Document> parsed = json::Document::Read(std::string(text));
  if (!parsed.ok()) return {parsed.error};
  // The check reports the members that no record knows.
  RecordReader r(RecordReader::NoteIgnored);
  // A file holding only null reads as an empty configuration.
  r.object(
      View(parsed.value),
      {
          {"grafana_addr", [&](const View& m) { r.text(m, c.GrafanaAddr, "grafana_addr"); }},
          {"grafana_user", [&](const View& m) { r.text(m, c.GrafanaUser, "grafana_user"); }},
          {"grafana_pass", [&](const View& m) { r.text(m, c.GrafanaPass, "grafana_pass"); }},
          {"grafana_token", [&](const View& m) { r.text(m, c.GrafanaToken, "grafana_token"); }},
          {"grafana_org_id",
           [&](const View& m) { r.integer(m, c.GrafanaOrgId, "grafana_org_id"); }},
          {"tls", [&](const View& m) { readTls(r, m, c.Tls); }},
          {"chronograf_addr",
           [&](const View& m) { r.text(m, c.ChronografAddr, "chronograf_addr"); }},
          {"chronograf", [&](const View& m) { r.boolean(m, c.Chronograf, "chronograf"); }},
          {"folders",
           [&](const View& m) {
             // The lambda is called with an entry and the Folder to fill from it. It captures r,
             // so an error inside an entry lands in the same reader as the errors at the top
             // level.
             r.list<Folder>(m, c.Folders, "folders",
                            [&](const View& e, Folder& f) { readFolder(r, e, f); });
           }},
          {"datasource",
           [&](const View& m) {
             r.list<conf::Datasource>(
                 m, c.Datasource, "datasource",
                 [&](const View& e, conf::Datasource& d) { readDatasource(r, e, d); });
           }},
          {"apiKeys",
           [&](const View& m) {
             r.list<ApiKey>(m, c.ApiKeys, "apiKeys",
                            [&](const View& e, ApiKey& k) { readApiKey(r, e, k); });
           }},
          {"export", [&](const View& m) { readExport(r, m, c.Export); }},
          {"restore", [&](const View& m) { readRestore(r, m, c.Restore); }},
          {"failure_exit_status",
           [&](const View& m) { r.integer(m, c.FailureExitStatus, "failure_exit_status"); }},
          {"concurrency", [&](const View& m) { r.integer(m, c.Concurrency, "concurrency"); }},
          {"request_timeout_s",
           [&](const View& m) { r.integer(m, c.RequestTimeoutS, "request_timeout_s"); }},
          {"size_limit_mb", [&](const View& m) { r.integer(m, c.SizeLimitMb, "size_limit_mb"); }},
          {"report_file", [&](const View& m) { r.text(m, c.ReportFile, "report_file"); }},
          {"datasource_map", [&](const View& m) { readDatasourceMap(r, m, c.DatasourceMap); }},
          {"retry", [&](const View& m) { readRetry(r, m, c.Retry); }},
      },
      "Config");
  // Must come before the checks below, which would otherwise judge defaults or half-read values
  // and hide the real error behind a misleading one.
  if (!r.ok()) return {r.error()};
  c.Unknown = r.ignored();
  // Compared exactly, so "All" is refused. Empty passes, as it stands for the organisation the
  // credentials act in.
  if (c.Export && !c.Export->Organizations.empty() && c.Export->Organizations != "all") {
    return {"export.organizations must be \"all\" or left out, not " +
            text::Quote(c.Export->Organizations)};
  }
  // Only the backup keeps organisations apart; the flat export would take
  // one and say nothing of the others.
  if (c.Export && c.Export->Organizations == "all" && c.Export->Layout != "tree") {
    // An empty layout is refused here too, although it is fine without "all", because it means
    // flat. This check also runs before the one for misspelt layouts, so "all" with "tre" gets
    // this message.
    return {"export.organizations \"all\" needs export.layout \"tree\""};
  }
  // A misspelt layout must not fall back to the flat export, which would
  // leave the operator with timestamped files instead of a backup.
  if (c.Export && !c.Export->Layout.empty() && c.Export->Layout != "flat" &&
      c.Export->Layout != "tree") {
    return {"export.layout must be \"flat\" or \"tree\", not " + text::Quote(c.Export->Layout)};
  }
  // Above 125 the shell gives statuses their own meanings (126: cannot run,
  // 127: not found, 128 and up: killed by a signal).
  if (c.FailureExitStatus < 0 || c.FailureExitStatus > 125) {
    return {"failure_exit_status " + std::to_string(c.FailureExitStatus) + " is not from 0 to 125"};
  }
  // The default of 1 passes, while a written 0 is refused and does not stand for "no limit" as it
  // does for request_timeout_s.
  if (c.Concurrency < 1 || c.Concurrency > kMaxConcurrency) {
    return {"concurrency " + std::to_string(c.Concurrency) + " is not from 1 to " +
            std::to_string(kMaxConcurrency)};
  }
  // Only keys that carry an expiry are checked. The index in the message counts from 0, so a bad
  // value in the second loaded key is reported as apiKeys[1].
  for (std::size_t i = 0; i < c.ApiKeys.size(); ++i) {
    if (c.ApiKeys[i].ExpirySeconds && *c.ApiKeys[i].ExpirySeconds < 1) {
      return {"apiKeys[" + std::to_string(i) + "].expiry_seconds " +
              std::to_string(*c.ApiKeys[i].ExpirySeconds) + " is not a positive number of seconds"};
    }
  }
  // 0 is allowed because it means no time limit; 86400 is the last value accepted and 86401 is
  // refused.
  if (c.RequestTimeoutS < 0 || c.RequestTimeoutS > kMaxRequestTimeoutS) {
    return {"request_timeout_s " + std::to_string(c.RequestTimeoutS) + " is not from 0 to " +
            std::to_string(kMaxRequestTimeoutS)};
  }
  // The upper bound is 64 * 1024 = 65536 MiB, itself accepted. 0 is refused, since it would leave
  // no room for any answer.
  if (c.SizeLimitMb < 1 || c.SizeLimitMb > kMaxSizeLimitMb) {
    return {"size_limit_mb " + std::to_string(c.SizeLimitMb) + " is not from 1 to " +
            std::to_string(kMaxSizeLimitMb)};
  }
  // The record must be present before its fields are read, hence the test of c.Retry first in both
  // retry checks.
  if (c.Retry && (c.Retry->Attempts < 1 || c.Retry->Attempts > kMaxRetryAttempts)) {
    return {"retry.attempts " + std::to_string(c.Retry->Attempts) + " is not from 1 to " +
            std::to_string(kMaxRetryAttempts)};
  }
  if (c.Retry && (c.Retry->MaxWaitS < 1 || c.Retry->MaxWaitS > kMaxRetryWaitS)) {
    return {"retry.max_wait_s " + std::to_string(c.Retry->MaxWaitS) + " is not from 1 to " +
            std::to_string(kMaxRetryWaitS)};
  }
  return {};
}

// Each failure returns a null pointer with its message, so callers must look at the error before
// using the value. The pointer is to a const Config: once loaded, the settings are only read.
platform::Result<std::unique_ptr<const Config>> ParseConfig(const std::string& cfg) {
  if (cfg.empty()) return {nullptr, "use -c to specify configuration file\n"};
  if (!fs::Stat(cfg).exists) return {nullptr, "config file: " + cfg + " is not existent.\n"};

  // Asking for existence first gives a missing file its own message. The result is still checked,
  // since a file that exists may be unreadable or vanish in between.
  const platform::Result<std::string> file = fs::ReadFile(cfg);
  if (!file.ok()) return {nullptr, logging::Sprintf("yamlFile.Get err   #%v ", file.error)};

  // Not const yet, because the two steps below fill and change it. If either fails, the unique_ptr
  // frees the partly filled record on return.
  auto config = std::make_unique<Config>();
  if (const platform::Status decoded = DecodeConfig(file.value, *config); !decoded.ok()) {
    return {nullptr, logging::Sprintf("Unmarshal: %v", decoded.error)};
  }
  // Runs after decoding because it works on the decoded settings. Its error is passed on without a
  // prefix, unlike the decoding error above.
  if (const platform::Status resolved = ResolveConnection(*config); !resolved.ok()) {
    return {nullptr, resolved.error};
  }
  return {std::move(config), {}};
}

}  // namespace conf
