#include "service/request.h"

#include "platform/json_mask.h"
#include "platform/log.h"
#include "platform/text.h"

namespace service {

RespInfo getRespInfo(const http::Result& result) {
  if (!result.answer) return {};
  return {text::EscapeControls(result.answer->status),
          text::EscapeControls(result.answer->body, text::LineBreaks::Keep)};
}

namespace {

void hide(std::string_view secret) {
  for (const std::string& form : json::SecretForms(secret)) logging::HideInLines(form);
}

// Every text within `value`, at any depth.
void hideTexts(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::String:
      hide(value.text());
      break;
    case json::Value::Kind::Array:
      for (const json::Value& item : value.items()) hideTexts(item);
      break;
    case json::Value::Kind::Object:
      for (const auto& member : value.members()) hideTexts(member.second);
      break;
    default:
      break;
  }
}

}  // namespace

void hideSecretsInLines(const conf::Config& config) {
  hide(config.GrafanaPass);
  hide(config.GrafanaToken);
  if (!config.GrafanaPass.empty())
    hide(text::Base64(config.GrafanaUser + ":" + config.GrafanaPass));
  for (const conf::Datasource& datasource : config.Datasource) {
    if (datasource.Password) hide(*datasource.Password);
    hide(datasource.BasicAuthPassword);
    if (datasource.SecureJsonData) hideTexts(*datasource.SecureJsonData);
  }
}

}  // namespace service
