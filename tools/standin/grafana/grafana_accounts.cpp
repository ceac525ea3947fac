// Service accounts and their tokens, the signed-in user's profile, and the
// health check: the routes a current Grafana offers instead of API keys, and
// those a backup tool asks first.
#include <algorithm>
#include <cstdio>

#include "platform/text.h"

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

// Creates service accounts and tokens, searches the accounts, and answers the profile and health
// routes, with statuses and members chosen by the emulated release. Accounts live in GrafanaState
// and hold their own tokens; IsKnownKey looks through those tokens, the API keys and the
// configured token to decide whether a key is accepted. An account has to exist before a token can
// be added to it. Ids come from counters in the state that advance only after a request has passed
// its checks.
Answer NotFound() { return JsonAnswer(404, MessageBody("Not found")); }

// Shared by creation and search, so both show an account alike. The tokens member is a count, not
// the tokens themselves.
void WriteServiceAccount(json::Writer& w, const ServiceAccountRec& sa) {
  w.beginObject()
      .key("id")
      .integer(sa.id)
      .key("name")
      .string(sa.name)
      .key("login")
      .string(sa.login)
      .key("orgId")
      .integer(1)
      .key("isDisabled")
      .boolean(false)
      .key("role")
      .string(sa.role)
      .key("tokens")
      .integer(static_cast<std::int64_t>(sa.tokens.size()))
      .key("avatarUrl")
      .string(AvatarUrl(sa.login))
      .endObject();
}

// Returns a pointer into the state, so that a token added through it is kept. An id that is not a
// number gives nullptr, just as an unknown one does, and the caller answers both with the same
// 404.
ServiceAccountRec* FindServiceAccount(GrafanaState& st, std::string_view id) {
  std::int64_t n = 0;
  if (!ParseInt64(id, n)) return nullptr;
  for (ServiceAccountRec& sa : st.serviceAccounts) {
    if (sa.id == n) return &sa;
  }
  return nullptr;
}

}  // namespace

std::string AvatarUrl(std::string_view name) {
  // The seed is fixed and the generator local, so a name gives the same path on every call and the
  // shared st.rng is not advanced.
  Rng rng{0xa7a7a7};
  for (char c : name) rng.state = rng.state * 131 + static_cast<unsigned char>(c);
  // Two 64-bit values at 16 hex digits each make 32 characters, plus one for the terminating null.
  char hex[33];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(NextRandom(rng)),
                static_cast<unsigned long long>(NextRandom(rng)));
  return "/avatar/" + std::string(hex);
}

PageBounds PageOf(std::size_t total, std::int64_t page, std::int64_t perPage) {
  // Needs page and perPage of at least 1. With 25 items and 10 per page, page 3 gives first 20 and
  // last 25; page 4 has its start cut from 30 to 25, so first equals last and the page is empty.
  const std::size_t first = static_cast<std::size_t>(
      std::min<std::int64_t>((page - 1) * perPage, static_cast<std::int64_t>(total)));
  return {first, std::min(total, first + static_cast<std::size_t>(perPage))};
}

bool IsKnownKey(const GrafanaState& st, std::string_view key) {
  // The emptiness test matters: without it, a server with no configured token would accept an
  // empty key.
  if (!st.options.token.empty() && key == st.options.token) return true;
  for (const ApiKeyRec& k : st.keys) {
    if (k.key == key) return true;
  }
  for (const ServiceAccountRec& sa : st.serviceAccounts) {
    for (const TokenRec& t : sa.tokens) {
      if (t.key == key) return true;
    }
  }
  return false;
}

Answer PostServiceAccountHandler(GrafanaState& st, const Request& req) {
  const Generation& g = st.options.generation;
  if (!g.hasServiceAccounts()) return NotFound();
  std::string name;
  std::string role;
  bool isDisabled = false;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  json::RecordReader r;
  // The reader is given only a document that parsed. The single test below then covers bad JSON, a
  // body that is not an object, members the reader refuses and a missing name, all with one
  // answer.
  if (doc.ok()) {
    r.object(doc.value,
             {TextField(r, "name", name), TextField(r, "role", role),
              BoolField(r, "isDisabled", isDisabled)},
             "serviceaccount");
  }
  if (!doc.ok() || !doc.value.isObject() || !r.ok() || name.empty()) {
    return JsonAnswer(400, MessageBody("Bad request data"));
  }
  // The default is filled in before the role check, so leaving the role out is accepted while a
  // misspelt one is refused.
  if (role.empty()) role = "Viewer";
  if (role != "Viewer" && role != "Editor" && role != "Admin" && role != "None") {
    return JsonAnswer(400,
                      ErrutilBody(400, "invalid role specified", "serviceaccounts.ErrInvalidRole"));
  }
  for (const ServiceAccountRec& sa : st.serviceAccounts) {
    if (sa.name == name) {
      return JsonAnswer(400, ErrutilBody(400, "service account already exists",
                                         "serviceaccounts.ErrAlreadyExists"));
    }
  }
  ServiceAccountRec sa;
  sa.id = st.nextUserId++;
  sa.name = name;
  // A name of "My Bot" gives the login "sa-1-my bot" where the release puts the organization in
  // it, else "sa-my bot". The search relies on logins being lower case.
  sa.login = text::LowerAscii((g.orgInServiceAccountLogin() ? "sa-1-" : "sa-") + name);
  sa.role = role;
  json::Writer w;
  // Written before the move below, which leaves the strings of sa unspecified.
  WriteServiceAccount(w, sa);
  st.serviceAccounts.push_back(std::move(sa));
  return JsonAnswer(201, w.take());
}

Answer PostTokenHandler(GrafanaState& st, const Request& req, const std::string& id) {
  const Generation& g = st.options.generation;
  if (!g.hasServiceAccounts()) return NotFound();
  // The account is looked up before the body is read, so an unknown account gets 404 even when the
  // body is bad too.
  ServiceAccountRec* sa = FindServiceAccount(st, id);
  if (sa == nullptr) {
    if (!g.since(10, 0)) return JsonAnswer(404, MessageBody("Failed to retrieve service account"));
    return JsonAnswer(404,
                      ErrutilBody(404, "service account not found", "serviceaccounts.ErrNotFound"));
  }
  std::string name;
  std::int64_t secondsToLive = 0;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  json::RecordReader r;
  if (doc.ok())
    r.object(doc.value, {TextField(r, "name", name), IntField(r, "secondsToLive", secondsToLive)},
             "token");
  if (!doc.ok() || !doc.value.isObject() || !r.ok())
    return JsonAnswer(400, MessageBody("Bad request data"));
  if (secondsToLive < 0) return JsonAnswer(400, MessageBody("invalid SecondsToLive value"));
  // Names are compared over the tokens of every account, not just this one, so two accounts cannot
  // both have a token named "backup".
  for (const ServiceAccountRec& other : st.serviceAccounts) {
    for (const TokenRec& t : other.tokens) {
      if (t.name != name) continue;
      constexpr std::string_view kTaken =
          "service account token with given name already exists in the organization";
      // The release decides the status as well as the body: 400 with the longer error form from
      // 10.0, 409 with a plain message before.
      return g.since(10, 0) ? JsonAnswer(400, ErrutilBody(400, kTaken,
                                                          "serviceaccounts.ErrTokenAlreadyExists"))
                            : JsonAnswer(409, MessageBody(kTaken));
    }
  }
  TokenRec token;
  token.id = st.nextTokenId++;
  token.name = name;
  char check[9];
  // The mask keeps 32 bits, so the text is exactly eight hex digits and fits the nine bytes with
  // its null. The whole key is 5 + 32 + 1 + 8 = 46 characters.
  std::snprintf(check, sizeof check, "%08llx",
                static_cast<unsigned long long>(NextRandom(st.rng) & 0xffffffffULL));
  token.key = "glsa_" + RandomAlnum(st.rng, 32) + "_" + check;
  json::Writer w;
  w.beginObject()
      .key("id")
      .integer(token.id)
      .key("name")
      .string(token.name)
      .key("key")
      .string(token.key)
      .endObject();
  sa->tokens.push_back(std::move(token));
  return JsonAnswer(200, w.take());
}

Answer SearchServiceAccountsHandler(const GrafanaState& st, const Request& req) {
  if (!st.options.generation.hasServiceAccounts()) return NotFound();
  std::string query;
  std::int64_t perPage = 1000;
  std::int64_t page = 1;
  // When a parameter is repeated the last one wins. Values that do not parse or are below 1 fall
  // back to the defaults, which gives PageOf the range it needs: perpage=0 becomes 1000 and
  // page=-2 becomes 1.
  for (const auto& [key, value] : req.params) {
    if (key == "query") query = text::LowerAscii(value);
    if (key == "perpage" && (!ParseInt64(value, perPage) || perPage < 1)) perPage = 1000;
    if (key == "page" && (!ParseInt64(value, page) || page < 1)) page = 1;
  }
  std::vector<const ServiceAccountRec*> hits;
  for (const ServiceAccountRec& sa : st.serviceAccounts) {
    // An empty query is found in any string, so without one all accounts match. The name is
    // lowered for the comparison; the login was already lowered when the account was made.
    if (text::LowerAscii(sa.name).find(query) != std::string::npos ||
        sa.login.find(query) != std::string::npos) {
      hits.push_back(&sa);
    }
  }
  json::Writer w;
  // The total counts the matches before paging, so a client can tell how many pages to ask for.
  w.beginObject()
      .key("totalCount")
      .integer(static_cast<std::int64_t>(hits.size()))
      .key("serviceAccounts")
      .beginArray();
  const PageBounds bounds = PageOf(hits.size(), page, perPage);
  for (std::size_t i = bounds.first; i < bounds.last; ++i) WriteServiceAccount(w, *hits[i]);
  w.endArray().key("page").integer(page).key("perPage").integer(perPage).endObject();
  return JsonAnswer(200, w.take());
}

Answer UserHandler(const GrafanaState& st, bool viaKey) {
  const Generation& g = st.options.generation;
  // The tests run from old to new, so each one sees only releases the earlier ones let through: a
  // key gets 404 on 9.5 with the lower-case message, 403 on 11.0, and a profile on 11.3. A user
  // login skips all three.
  if (viaKey && !g.since(9, 0)) return JsonAnswer(404, MessageBody("User not found"));
  if (viaKey && !g.since(10, 2)) return JsonAnswer(404, MessageBody("user not found"));
  if (viaKey && !g.since(11, 3))
    return JsonAnswer(403, MessageBody("Endpoint only available for users"));
  // From 11.3 a key or token gets a profile built from its identity, every
  // other member at its zero value.
  const bool user = !viaKey;
  const std::string login = user ? st.options.user : std::string();
  json::Writer w;
  w.beginObject().key("id").integer(user ? 1 : 0);
  // Members that came with 11.0 are written at their place in the object rather than gathered at
  // the end, so the member order holds for both old and new releases.
  if (g.since(11, 0)) w.key("uid").string(user ? "admin-uid" : "");
  w.key("email")
      .string(user ? "admin@localhost" : "")
      .key("name")
      .string(user ? "Admin" : "")
      .key("login")
      .string(login)
      .key("theme")
      .string("")
      .key("orgId")
      .integer(1)
      .key("isGrafanaAdmin")
      .boolean(user)
      .key("isDisabled")
      .boolean(false)
      .key("isExternal")
      .boolean(false);
  if (g.since(11, 0))
    w.key("isExternallySynced").boolean(false).key("isGrafanaAdminExternallySynced").boolean(false);
  w.key("authLabels")
      .beginArray()
      .endArray()
      .key("updatedAt")
      .string(user ? "2024-03-01T09:00:00Z" : "0001-01-01T00:00:00Z")
      .key("createdAt")
      .string(user ? "2024-03-01T09:00:00Z" : "0001-01-01T00:00:00Z")
      .key("avatarUrl")
      .string(user ? AvatarUrl("admin@localhost") : "");
  if (g.since(11, 0)) w.key("isProvisioned").boolean(false);
  w.endObject();
  return JsonAnswer(200, w.take());
}

// Pretty-printed with two spaces and no line feed at the end; a sorted map
// up to 10.x, the struct's member order after.
Answer HealthHandler(const GrafanaState& st) {
  const Generation& g = st.options.generation;
  std::string body = "{\n";
  // Appends one indented line to body. The last member must be flagged by the caller, since a
  // comma after it would make the JSON invalid.
  const auto member = [&body](std::string_view name, std::string_view value, bool last) {
    body += "  \"";
    body += name;
    body += "\": ";
    json::AppendQuoted(body, value);
    body += last ? "\n" : ",\n";
  };
  // Both branches write the same three members; only the order differs, with commit first in the
  // sorted form and last in the other.
  if (g.healthStruct()) {
    member("database", "ok", false);
    member("version", g.version, false);
    member("commit", "standin", true);
  } else {
    member("commit", "standin", false);
    member("database", "ok", false);
    member("version", g.version, true);
  }
  body += "}";
  Answer a = JsonAnswer(200, std::move(body));
  // Replaces the content type that JsonAnswer set, for this route alone.
  a.contentType = "application/json; charset=UTF-8";
  return a;
}

}  // namespace standin
