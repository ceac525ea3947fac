// Users and teams: what folder permissions name.
#include <algorithm>

#include "platform/text.h"

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

// Creates, finds and lists the users and teams kept in st, and holds the query parameter readers
// that other handlers share. The configured admin is not among st.users: he has the fixed id 1 and
// is added by hand where users are looked up or listed. Both creating handlers check everything
// first and take an id only once nothing can be refused. The listings filter through Contains,
// which expects its needle already in lower case.
Answer BadRequestData() { return JsonAnswer(400, MessageBody("bad request data")); }

// A lower-cased `needle` found in any of the texts, lower-cased.
bool Contains(std::string_view needle, std::initializer_list<std::string_view> texts) {
  // An empty needle is found in any text, so a missing query lets everyone through.
  for (std::string_view t : texts) {
    if (text::LowerAscii(t).find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The last value wins when a name is repeated. An absent parameter and an empty one both give an
// empty string. Names are compared with case.
std::string Param(const Request& req, std::string_view name) {
  std::string value;
  for (const auto& [key, text] : req.params) {
    if (key == name) value = text;
  }
  return value;
}

// A value that is not a number or is below 1 gives the fallback, and the last occurrence decides:
// 5 followed by x ends at the fallback, not at 5. The fallback itself is not checked, so a caller
// may pass 0 to mean none.
std::int64_t PositiveParam(const Request& req, std::string_view name, std::int64_t fallback) {
  std::int64_t value = fallback;
  for (const auto& [key, text] : req.params) {
    if (key == name && (!ParseInt64(text, value) || value < 1)) value = fallback;
  }
  return value;
}

// Looks at the admin, then users, then service accounts, and the first match wins. A service
// account has no email, so its avatar comes from the login. Empty when no one has the id.
std::optional<MemberView> FindUserView(const GrafanaState& st, std::int64_t id) {
  if (id == 1) {
    return MemberView{st.options.user, st.options.user + "-uid", "admin@localhost",
                      "/avatar/46d229b033af06a191ff2267bca9ae56"};
  }
  for (const UserRec& u : st.users) {
    if (u.id == id) return MemberView{u.login, u.uid, u.email, AvatarUrl(u.email)};
  }
  for (const ServiceAccountRec& sa : st.serviceAccounts) {
    if (sa.id == id) return MemberView{sa.login, sa.login + "-uid", "", AvatarUrl(sa.login)};
  }
  return std::nullopt;
}

const TeamRec* FindTeam(const GrafanaState& st, std::int64_t id) {
  for (const TeamRec& t : st.teams) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// The server admin's route: the login (the email when none is given) must
// be free among users and service accounts.
Answer PostUserHandler(GrafanaState& st, const Request& req) {
  UserRec u;
  std::string password;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return BadRequestData();
  json::RecordReader r;
  r.object(doc.value,
           {TextField(r, "name", u.name), TextField(r, "login", u.login),
            TextField(r, "email", u.email), TextField(r, "password", password)},
           "user");
  if (!r.ok()) return BadRequestData();
  // Comes before the checks, so an email alone is enough and is also what the search for a taken
  // login compares.
  if (u.login.empty()) u.login = u.email;
  // The password only has to be present; it is not put into the user record.
  if (u.login.empty() || password.empty()) return BadRequestData();
  bool taken = u.login == st.options.user;
  // Case is ignored among users: a stored "Anna" blocks "anna".
  for (const UserRec& other : st.users)
    taken = taken || text::LowerAscii(other.login) == text::LowerAscii(u.login);
  for (const ServiceAccountRec& sa : st.serviceAccounts) taken = taken || sa.login == u.login;
  if (taken) {
    return JsonAnswer(412, MessageBody("User with email '" + u.email + "' or username '" + u.login +
                                       "' already exists"));
  }
  // Taken after the last check, so a refused request uses up no id.
  u.id = st.nextUserId++;
  u.uid = NewUid(st.rng);
  // The reply is written before u is moved into the list.
  json::Writer w;
  w.beginObject().key("id").integer(u.id).key("message").string("User created").endObject();
  st.users.push_back(std::move(u));
  return JsonAnswer(200, w.take());
}

// The organisation's users whose login, email or name holds `query`, the
// admin first, at most `limit` of them.
Answer LookupUsersHandler(const GrafanaState& st, const Request& req) {
  const std::string query = text::LowerAscii(Param(req, "query"));
  const std::int64_t limit = PositiveParam(req, "limit", 1000);
  const bool uids = st.options.generation.permissionUids();
  std::vector<UserRec> hits;
  // The admin goes in first as id 1, so he also counts towards the limit when he matches.
  hits.push_back(UserRec{1, st.options.user + "-uid", st.options.user, "Admin", "admin@localhost"});
  hits.insert(hits.end(), st.users.begin(), st.users.end());
  json::Writer w;
  w.beginArray();
  std::int64_t shown = 0;
  for (const UserRec& u : hits) {
    // Once the limit is reached the remaining users are passed over; only matches count towards
    // it.
    if (shown == limit || !Contains(query, {u.login, u.email, u.name})) continue;
    ++shown;
    w.beginObject().key("userId").integer(u.id);
    // Written only for the generations whose permissions carry uids, as for teams below.
    if (uids) w.key("uid").string(u.uid);
    // The view is used without a check because it cannot be empty: each user here is either id 1
    // or comes from st.users.
    w.key("login")
        .string(u.login)
        .key("name")
        .string(u.name)
        .key("avatarUrl")
        .string(FindUserView(st, u.id)->avatarUrl)
        .endObject();
  }
  w.endArray();
  return JsonAnswer(200, w.take());
}

Answer PostTeamHandler(GrafanaState& st, const Request& req) {
  TeamRec t;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  if (!doc.ok() || !doc.value.isObject()) return BadRequestData();
  json::RecordReader r;
  r.object(doc.value, {TextField(r, "name", t.name), TextField(r, "email", t.email)}, "team");
  if (!r.ok() || t.name.empty()) return BadRequestData();
  for (const TeamRec& other : st.teams) {
    // Unlike user logins, team names are compared with case, so "Ops" and "ops" are two teams.
    if (other.name == t.name) return JsonAnswer(409, MessageBody("Team name taken"));
  }
  t.id = st.nextTeamId++;
  t.uid = NewUid(st.rng);
  // Needs t.id and t.uid, so it comes before t is moved away.
  json::Writer w;
  w.beginObject().key("message").string("Team created").key("teamId").integer(t.id);
  if (st.options.generation.permissionUids()) w.key("uid").string(t.uid);
  w.endObject();
  st.teams.push_back(std::move(t));
  return JsonAnswer(200, w.take());
}

// `name` matches the whole name, `query` a part of name or email.
Answer SearchTeamsHandler(const GrafanaState& st, const Request& req) {
  const std::string name = Param(req, "name");
  const std::string query = text::LowerAscii(Param(req, "query"));
  // The parameter is spelled perpage here, while the library listing reads perPage; the other
  // spelling is ignored.
  const std::int64_t perPage = PositiveParam(req, "perpage", 1000);
  const std::int64_t page = PositiveParam(req, "page", 1);
  const bool uids = st.options.generation.permissionUids();
  std::vector<const TeamRec*> hits;
  for (const TeamRec& t : st.teams) {
    // Both conditions must hold when both are sent; an empty name or query does not restrict
    // anything.
    if ((name.empty() || t.name == name) && Contains(query, {t.name, t.email})) hits.push_back(&t);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const TeamRec* a, const TeamRec* b) {
    return text::LowerAscii(a->name) < text::LowerAscii(b->name);
  });
  json::Writer w;
  w.beginObject()
      .key("totalCount")
      .integer(static_cast<std::int64_t>(hits.size()))
      .key("teams")
      .beginArray();
  // totalCount is already written with all the hits, so a page past the end still reports the full
  // number.
  const PageBounds bounds = PageOf(hits.size(), page, perPage);
  for (std::size_t i = bounds.first; i < bounds.last; ++i) {
    const TeamRec& t = *hits[i];
    w.beginObject().key("id").integer(t.id);
    if (uids) w.key("uid").string(t.uid);
    // The avatar comes from the team's name when it has no email. Member count and permission are
    // fixed at 0.
    w.key("orgId")
        .integer(st.orgId)
        .key("name")
        .string(t.name)
        .key("email")
        .string(t.email)
        .key("avatarUrl")
        .string(AvatarUrl(t.email.empty() ? t.name : t.email))
        .key("memberCount")
        .integer(0)
        .key("permission")
        .integer(0)
        .endObject();
  }
  w.endArray().key("page").integer(page).key("perPage").integer(perPage).endObject();
  return JsonAnswer(200, w.take());
}

}  // namespace standin
