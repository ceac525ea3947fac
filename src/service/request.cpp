/*
 * Reads server answers for their callers and keeps secrets out of log lines. Secrets are covered
 * in two ways: hideSecretsInLines registers the configured values with the logger, so it belongs
 * before the first line that could hold one, while maskDatasourceSecrets works on a single JSON
 * text and goes by member name, whatever the value. getRespInfo escapes control characters but
 * masks nothing, so callers mask its message themselves where needed.
 */
#include "service/request.h"

#include <array>

#include "platform/json_document.h"
#include "platform/json_mask.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"

namespace service {

// Pass succeeded as true only when result holds an answer, since its body is then read without a
// check.
ArrayAnswer readArrayAnswer(const http::Result& result, bool succeeded) {
  platform::Result<json::Document> read;
  if (succeeded) read = json::Document::Read(result.answer->body);
  ArrayAnswer answer;
  answer.ok = succeeded && read.ok() && json::View(read.value).kind() == json::Kind::Array;
  // An error of the request outranks a parse error. A body that parses but is an object leaves ok
  // false with the error "<nil>".
  answer.error = result.error ? *result.error : (read.ok() ? std::string("<nil>") : read.error);
  answer.document = std::move(read.value);
  return answer;
}

RespInfo getRespInfo(const http::Result& result) {
  if (!result.answer) return {};
  return {text::EscapeControls(result.answer->status),
          text::EscapeControls(result.answer->body, text::LineBreaks::Keep)};
}

namespace {

void hide(std::string_view secret) {
  // Registers each form SecretForms gives, so a secret written in another of those forms is hidden
  // too.
  for (const std::string& form : json::SecretForms(secret)) logging::HideInLines(form);
}

// Every text within `value`, at any depth; of a name given twice, the
// later member's, which is the one sent.
void hideTexts(const json::View& value) {
  switch (value.kind()) {
    case json::Kind::String:
      hide(value.text());
      break;
    case json::Kind::Array:
      for (const json::View& item : value.items()) hideTexts(item);
      break;
    case json::Kind::Object:
      for (const json::Document::Member& member : value.sortedMembers())
        hideTexts(json::View(*value.document(), member.value));
      break;
    default:
      break;
  }
}

}  // namespace

void hideSecretsInLines(const conf::Config& config) {
  hide(config.GrafanaPass);
  hide(config.GrafanaToken);
  // Basic authentication sends user and password joined in Base64, where the plain password no
  // longer shows: "u:p" becomes "dTpw". That text therefore needs hiding of its own.
  if (!config.GrafanaPass.empty())
    hide(text::Base64(config.GrafanaUser + ":" + config.GrafanaPass));
  for (const conf::Datasource& datasource : config.Datasource) {
    if (datasource.Password) hide(*datasource.Password);
    hide(datasource.BasicAuthPassword);
    if (datasource.SecureJsonData) hideTexts(json::View(*datasource.SecureJsonData));
  }
  if (config.Restore) {
    for (const auto& [point, settings] : config.Restore->ContactPointSecrets) {
      for (const auto& [setting, secret] : settings) hide(secret);
    }
    for (const auto& [name, secure] : config.Restore->DatasourceSecrets) {
      for (const auto& [member, secret] : secure) hide(secret);
    }
  }
}

std::string maskDatasourceSecrets(std::string_view jsonText) {
  constexpr std::array<std::string_view, 2> kSecrets = {"password", "basicAuthPassword"};
  constexpr std::array<std::string_view, 1> kSecretObjects = {"secureJsonData"};
  return json::MaskMembers(jsonText, kSecrets, kMask, kSecretObjects);
}

}  // namespace service
