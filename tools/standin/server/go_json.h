// JSON as the imitated servers' Go code reads and writes it, on top of the
// platform's JSON values.
//
// Request bodies are read with json::ParseOrdered (members as sent,
// duplicates kept) and decoded into fields as Go decodes into a struct (see
// platform/record.h). Stored documents are written back as Go writes a map:
// members sorted by bytes at every depth, the later of two equal names kept,
// number literals as they were sent, and texts escaped as the Go release
// that built Grafana 10.x does, which writes \b and \f as \u0008 and \u000c.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "platform/record.h"

namespace standin {

// Appends `value` as Go writes a decoded document (see above).
void AppendGo(std::string& out, const json::Value& value);

// Appends the object `object` (an empty one when it is not an object) with
// the members of `replace` (name, JSON text) set over it, all sorted.
void AppendGoWith(std::string& out, const json::Value& object,
                  const std::vector<std::pair<std::string_view, std::string>>& replace);

// Rewrites the \b and \f escapes of the JSON text `json` (written by the
// platform writer) into Go's \u0008 and \u000c.
void UseGoEscapes(std::string& json);

// {"message":"..."} and {"message":"...","status":"..."}.
[[nodiscard]] std::string MessageBody(std::string_view message);
[[nodiscard]] std::string MessageStatusBody(std::string_view message, std::string_view status);
// The body of the errutil errors of 10.x and later:
// {"message":"...","messageId":"...","statusCode":N,"traceID":""}.
[[nodiscard]] std::string ErrutilBody(int status, std::string_view message,
                                      std::string_view messageId);

// Fields for json::RecordReader::object that read into `out`; `reader` must
// outlive the call to object().
[[nodiscard]] json::RecordReader::FieldOf<json::Value> TextField(json::RecordReader& reader,
                                                                 std::string_view name,
                                                                 std::string& out);
[[nodiscard]] json::RecordReader::FieldOf<json::Value> BoolField(json::RecordReader& reader,
                                                                 std::string_view name, bool& out);
[[nodiscard]] json::RecordReader::FieldOf<json::Value> IntField(json::RecordReader& reader,
                                                                std::string_view name,
                                                                std::int64_t& out);

// A number literal as the server's loose readers take it: its value as a
// whole number, truncated (0 when it is not a number).
[[nodiscard]] std::int64_t LiteralToInt(std::string_view literal);

}  // namespace standin
