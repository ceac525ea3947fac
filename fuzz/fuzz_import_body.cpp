// The import body built from a dashboard file. Input: one byte whose low bit
// is the overwrite choice, one byte n, n bytes of folder uid, then the file.
#include <array>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "service/content/dashboard_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool overwrite = (data[0] & 1) != 0;
  const std::size_t uidSize = std::min<std::size_t>(data[1], size - 2);
  const std::string folderUid(reinterpret_cast<const char*>(data) + 2, uidSize);
  const std::string_view file(reinterpret_cast<const char*>(data) + 2 + uidSize,
                              size - 2 - uidSize);

  json::ParseResult content = json::Parse(file);
  if (!content.ok()) return 0;
  if (content.value.isNull()) content.value = json::Value::EmptyObject();
  if (!content.value.isObject()) return 0;
  const platform::Result<json::Document> document = json::Document::Read(std::string(file));
  FUZZ_CHECK(document.ok(), document.error);

  const std::string params = service::generateDashboardParams(document.value, folderUid, overwrite);
  const json::ParseResult body = json::Parse(params);
  FUZZ_CHECK(body.ok() && body.value.isObject(), body.error + " in " + params);
  // The document came from the reader, so only a uid that is not UTF-8 can
  // change on the way (its bad bytes go out as the escape \ufffd).
  if (fuzzing::ValidUtf8(folderUid)) FUZZ_CHECK(json::Write(body.value) == params, params);
  FUZZ_CHECK(body.value.members().size() == 4, params);

  const json::Value* uid = body.value.find("folderUid");
  FUZZ_CHECK(uid != nullptr && uid->kind() == json::Value::Kind::String, params);
  // The uid goes out as it was given, each byte that is not UTF-8 as U+FFFD.
  std::string expectedUid;
  for (std::size_t i = 0; i < folderUid.size();) {
    const std::size_t n = text::Utf8SequenceLength(folderUid, i);
    expectedUid += n == 0 ? std::string("\xEF\xBF\xBD") : folderUid.substr(i, n);
    i += n == 0 ? 1 : n;
  }
  FUZZ_CHECK(uid->text() == expectedUid, uid->text() + " vs " + expectedUid);

  const json::Value* ow = body.value.find("overwrite");
  FUZZ_CHECK(ow != nullptr && ow->kind() == json::Value::Kind::Bool && ow->boolean() == overwrite,
             params);
  const json::Value* message = body.value.find("message");
  FUZZ_CHECK(message != nullptr && message->text() == "import dashboard", params);

  const json::Value* dashboard = body.value.find("dashboard");
  FUZZ_CHECK(dashboard != nullptr && dashboard->isObject() && dashboard->members().size() == 8,
             params);
  static constexpr std::array<std::string_view, 8> kKept = {
      "panels", "refresh", "schemaVersion", "tags", "templating", "time", "timezone", "title"};
  for (std::size_t i = 0; i < kKept.size(); ++i) {
    FUZZ_CHECK(dashboard->members()[i].first == kKept[i], params);
    const json::Value* from = content.value.find(kKept[i]);
    const std::string want = from != nullptr ? json::Write(*from) : "null";
    FUZZ_CHECK(json::Write(dashboard->members()[i].second) == want, want);
  }
  return 0;
}
