// Importing the dashboard files of one folder's directory: one POST per file,
// one line per file tried.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/log.h"
#include "platform/record.h"
#include "service/api/endpoints.h"
#include "service/content/dashboard_body.h"
#include "service/import/folders.h"
#include "service/request.h"

namespace service {
namespace {

// Reads a dashboard file as a free-form document. The literal null reads as
// a document without members; any other value than an object is a failure.
platform::Result<json::Document> readDashboard(std::string content) {
  const std::size_t first = content.find_first_not_of(" \t\n\r");
  if (first != std::string::npos &&
      (content[first] == '-' || (content[first] >= '0' && content[first] <= '9'))) {
    // A number (or no JSON at all), worded like every other value of the
    // wrong kind: with its literal as written, which a document read
    // through Parse no longer holds.
    json::ParseResult parsed = json::Parse(content);
    if (parsed.ok()) {
      json::RecordReader reader;
      reader.wrongKind(parsed.value, "dashboard", "object");
      parsed.error = reader.error();
    }
    return {{}, parsed.error};
  }
  platform::Result<json::Document> read = json::Document::Read(std::move(content));
  if (!read.ok()) return read;
  const json::Value::Kind kind = read.value.kind(read.value.root());
  if (kind != json::Value::Kind::Null && kind != json::Value::Kind::Object) {
    return {{}, json::CannotUnmarshal(json::KindName(kind), "dashboard", "object")};
  }
  return read;
}

}  // namespace

bool hasJsonSuffix(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// The file `entry` of the folder's directory, read without following a link
// below it. A link is followed only to a file inside the directory (as the
// links of a mounted Kubernetes ConfigMap are); one that leads outside is
// skipped with its line, since a directory checked out from elsewhere must
// not make the run read (and post) any file that it may read.
platform::Result<std::string> readDashboardFile(const conf::Folder& folder,
                                                const fs::DirEntry& entry, std::int64_t sizeLimitMb,
                                                bool& outside) {
  outside = false;
  if (!entry.isLink) return fs::ReadFileBelow(folder.DashboardPath, entry.name, sizeLimitMb);
  const platform::Result<std::string> dir = fs::RealPath(folder.DashboardPath);
  const platform::Result<std::string> target =
      fs::RealPath(folder.DashboardPath + "/" + entry.name);
  if (!dir.ok() || !target.ok()) return {{}, dir.ok() ? target.error : dir.error};
  const std::string prefix = dir.value == "/" ? dir.value : dir.value + "/";
  if (!target.value.starts_with(prefix)) {
    outside = true;
    return {{}, "the link leads outside " + folder.DashboardPath};
  }
  const std::string root = dir.value == "/" ? dir.value : dir.value.substr(0, prefix.size() - 1);
  return fs::ReadFileBelow(root, target.value.substr(prefix.size()), sizeLimitMb);
}

void importDashboard(const Grafana& grafana, const conf::Folder& folder, std::int64_t sizeLimitMb,
                     RunTally& tally, Count& count) {
  const fs::PathStatus path = fs::Stat(folder.DashboardPath);
  if (!path.exists || path.isFile) {
    logging::Printf("dashboard path is not a dir");
    tally.failedStep(count);
    return;
  }
  const platform::Result<std::vector<fs::DirEntry>> dir = fs::ListDir(folder.DashboardPath);
  if (!dir.ok()) {
    logging::Printf("get dir %s error, err:%v", folder.DashboardPath, dir.error);
    tally.failedStep(count);
    return;
  }
  // A link is never a directory here: one to a directory fails at the read
  // below and gets its line.
  const auto tried = [](const fs::DirEntry& e) { return !e.isDir && hasJsonSuffix(e.name); };
  count.total += static_cast<std::size_t>(std::count_if(dir.value.begin(), dir.value.end(), tried));

  for (const fs::DirEntry& fileInfo : dir.value) {
    if (!tried(fileInfo)) continue;
    if (tally.stopped()) return;

    bool outside = false;
    platform::Result<std::string> content =
        readDashboardFile(folder, fileInfo, sizeLimitMb, outside);
    if (outside) {
      logging::Printf("skip dashboard file %s, it is a link that leads outside %s", fileInfo.name,
                      folder.DashboardPath);
      tally.failed(count);
      continue;
    }
    if (!content.ok()) {
      logging::Printf("get file content error, filename:%s", fileInfo.name);
      tally.failed(count);
      continue;
    }
    const platform::Result<json::Document> contentMap = readDashboard(std::move(content.value));
    if (!contentMap.ok()) {
      logging::Printf("dashboardContent format error, err: %v, folderUid: %s", contentMap.error,
                      folder.Uid);
      tally.failed(count);
      continue;
    }
    const std::string params =
        folder.DashboardKeepAll
            ? generateWholeDashboardParams(contentMap.value, folder.Uid, folder.DashboardOverwrite)
            : generateDashboardParams(contentMap.value, folder.Uid, folder.DashboardOverwrite);

    tally.sending("dashboard file " + fileInfo.name);
    const api::Outcome outcome = grafana.send(api::saveDashboard(), params);
    const http::Result& result = outcome.result;
    if (tally.interrupted()) return;
    const RespInfo info = getRespInfo(result);
    if (!outcome.ok) {
      logging::Printf("import dashboard failed, filename: %s, err:%v, status:%s, message:%s",
                      fileInfo.name, logging::ErrorText(result.error), info.status, info.message);
      tally.failed(count);
      continue;
    }
    logging::Printf("add dashboard success, filename:%s, resp: %s", fileInfo.name, info.message);
    tally.succeeded(count, params.size());
  }
}

}  // namespace service
