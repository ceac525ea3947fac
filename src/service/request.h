// How the operations show what a server answered: the status text and body
// text of outcome lines, and the secrets that no line may show. The
// requests themselves go through the api layer (service/api/). Defined in
// request.cpp.
#pragma once

#include <string>
#include <string_view>

#include "conf/config.h"
#include "platform/http_client.h"
#include "platform/json_document.h"

namespace service {

// An answer as lines show it. Both come from the server, so neither may
// forge a line or talk to the terminal: control characters are escaped
// (text::EscapeControls), in the body all but line feeds, carriage returns
// and tabs. Read the answer itself, not these, for its content.
struct RespInfo {
  std::string status;   // "404 Not Found"; empty when no answer came
  std::string message;  // the body text; empty when no answer came
};
RespInfo getRespInfo(const http::Result& result);

// An answer that should hold a JSON array, read when the request
// `succeeded`. `ok` when it is one; else `error` is the err text of the
// failure's line: the transport's error, else the reader's, else "<nil>".
struct ArrayAnswer {
  json::Document document;
  bool ok = false;
  std::string error;
};
ArrayAnswer readArrayAnswer(const http::Result& result, bool succeeded);

// What a line shows in place of a secret of a body or an answer.
inline constexpr std::string_view kMask = "***";

// A data source body or answer (`jsonText`) as a line shows it: the texts
// of password and basicAuthPassword, and every text within secureJsonData,
// as kMask. Servers up to Grafana 8 echo the passwords back in their
// answer, so answers are masked as bodies are.
std::string maskDatasourceSecrets(std::string_view jsonText);

// Hides every secret of the configuration in every line written from now on
// (logging::HideInLines), in each form an answer could show it in: the
// Grafana password and token, the Basic credentials as they travel, and the
// data sources' password, basicAuthPassword and every text within
// secureJsonData, and the restore's data-source and contact-point secrets.
// The client key never leaves the process, so no answer can hold it.
void hideSecretsInLines(const conf::Config& config);

}  // namespace service
