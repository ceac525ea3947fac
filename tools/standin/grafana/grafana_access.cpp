// API keys.
#include <algorithm>

#include "platform/text.h"

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

// Answers the two API key routes from state held in GrafanaState: one lists the stored keys, the
// other checks a request body, makes a key and appends it. Both first ask the emulated release
// whether the route still exists, so the same request gets a different answer per release. Checks
// come before the id and the random text are taken, so a refused request leaves the state as it
// was.
Answer BadRequestData() { return JsonAnswer(400, MessageBody("bad request data")); }

// A legacy API key: base64 of {"k":<32 random characters>,"n":<name>,"id":<org id>}.
std::string MakeKey(GrafanaState& st, std::string_view name) {
  json::Writer w;
  w.beginObject()
      .key("k")
      .string(RandomAlnum(st.rng, 32))
      .key("n")
      .string(name)
      .key("id")
      .integer(1)
      .endObject();
  return text::Base64(w.str());
}

// The 404 of a route that a release no longer serves.
Answer NotFound() { return JsonAnswer(404, MessageBody("Not found")); }

}  // namespace

Answer ListKeysHandler(const GrafanaState& st) {
  // Only full removal is tested here: a release where keysGone() alone holds refuses new keys but
  // still lists old ones.
  if (st.options.generation.keysRouteRemoved()) return NotFound();
  json::Writer w;
  w.beginArray();
  for (const ApiKeyRec& k : st.keys) {
    // The key text is left out, so the answer to the creating request is where a client gets it.
    w.beginObject()
        .key("id")
        .integer(k.id)
        .key("name")
        .string(k.name)
        .key("role")
        .string(k.role)
        .key("expiration")
        .null()
        .endObject();
  }
  w.endArray();
  return JsonAnswer(200, w.take());
}

Answer PostKeyHandler(GrafanaState& st, const Request& req) {
  if (st.options.generation.keysRouteRemoved()) return NotFound();
  if (st.options.generation.keysGone()) {
    return JsonAnswer(
        410,
        MessageBody("this endpoint has been removed, please use POST /api/serviceaccounts and POST "
                    "/api/serviceaccounts/{id}/tokens instead"));
  }
  std::string name;
  std::string role;
  std::int64_t secondsToLive = 0;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return BadRequestData();
  json::RecordReader r;
  r.object(doc.value,
           {TextField(r, "name", name), TextField(r, "role", role),
            IntField(r, "secondsToLive", secondsToLive)},
           "key");
  if (!r.ok()) return BadRequestData();
  if (role != "Viewer" && role != "Editor" && role != "Admin" && role != "None") {
    return JsonAnswer(400, MessageBody("Invalid role specified"));
  }
  // Zero passes, and so does 3600; -1 is refused.
  if (secondsToLive < 0) return JsonAnswer(400, MessageBody("negative value for SecondsToLive"));
  for (const ApiKeyRec& k : st.keys) {
    if (k.name == name)
      return JsonAnswer(409, MessageBody("API key, organization ID and name must be unique"));
  }
  ApiKeyRec rec;
  rec.id = st.nextKeyId++;
  rec.name = name;
  rec.role = role;
  rec.key = MakeKey(st, name);
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(rec.id)
      .key("name")
      .string(rec.name)
      .key("key")
      .string(rec.key)
      .endObject();
  // The move comes last because the writer reads the strings of rec above.
  st.keys.push_back(std::move(rec));
  return JsonAnswer(200, w.take());
}

}  // namespace standin
