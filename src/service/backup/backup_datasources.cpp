// The data sources of a backup: each as the list gives it, completed with
// what only its own answer holds and a restore needs to create it again.
#include <array>
#include <string_view>

#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/backup/backup_run.h"
#include "service/request.h"

namespace service {
namespace {

// What a creation takes. The list gives most of it; basicAuthUser,
// withCredentials and secureJsonFields (the names of the secrets, never
// their values) only the data source's own answer.
constexpr std::array<std::string_view, 14> kRecreateMembers = {"uid",
                                                               "name",
                                                               "type",
                                                               "url",
                                                               "access",
                                                               "database",
                                                               "user",
                                                               "basicAuth",
                                                               "basicAuthUser",
                                                               "isDefault",
                                                               "jsonData",
                                                               "readOnly",
                                                               "withCredentials",
                                                               "secureJsonFields"};

// The data source's own answer; nothing after its failure line, an empty
// document (null) for a 404.
std::optional<json::Document> readDatasource(const BackupRun& run, const json::View& listed) {
  const std::string uid = json::MemberText(listed, "uid");
  const std::string name = json::MemberText(listed, "name");
  const api::Outcome outcome =
      run.grafana.send(uid.empty() ? api::getDatasourceByName(name) : api::getDatasourceByUid(uid));
  const http::Result& result = outcome.result;
  // Gone since the list (or a server without the route): kept as listed.
  if (succeeded(result, 404)) return json::Document();
  platform::Result<json::Document> read;
  if (outcome.ok) read = json::Document::Read(result.answer->body);
  if (!outcome.ok || !read.ok() || !json::View(read.value).isObject()) {
    const RespInfo info = getRespInfo(result);
    const std::string why = result.error  ? *result.error
                            : !outcome.ok ? std::string("<nil>")
                            : read.ok()   ? std::string("the answer is not an object")
                                          : read.error;
    logging::Printf("get datasource %s fail, err:%v, status:%s, message:%s",
                    text::EscapeControls(name), why, info.status,
                    maskDatasourceSecrets(info.message));
    return std::nullopt;
  }
  return std::move(read.value);
}

}  // namespace

void recordDatasources(BackupRun& run, const json::Document& list) {
  json::Writer w;
  w.beginArray();
  for (const json::View& listed : json::View(list).items()) {
    if (!listed.isObject()) {
      w.value(list, listed.ref());
      continue;
    }
    // An interrupted backup writes no manifest: the rest stay as listed.
    const bool asking = !run.tally.stopped();
    const std::optional<json::Document> own = asking ? readDatasource(run, listed) : std::nullopt;
    if (asking && !own) {
      ++run.failures;
      run.tally.failedStep(run.count);
    }
    w.beginObject();
    for (const json::View::Member m : listed.members()) w.key(m.name).value(list, m.value.ref());
    for (const std::string_view name : kRecreateMembers) {
      if (!own || !json::View(*own).isObject() || listed.find(name)) continue;
      if (const std::optional<json::View> value = json::View(*own).find(name))
        w.key(name).value(*own, value->ref());
    }
    w.endObject();
  }
  w.endArray();
  // What was written was read: it reads again.
  run.manifest.Datasources = std::move(json::Document::Read(w.take()).value);
}

}  // namespace service
