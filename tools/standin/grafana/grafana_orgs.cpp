// Organisations: the list and the creation, both the server admin's.
#include <algorithm>

#include "platform/text.h"

#include "go_json.h"
#include "grafana.h"

namespace standin {

// Finds, lists and creates organisations, each a GrafanaState of its own. The state passed in is
// one organisation itself and holds the rest in otherOrgs, so lookups, listing and name checks
// have to cover both.
GrafanaState* FindOrg(GrafanaState& st, std::int64_t id) {
  if (id == st.orgId) return &st;
  const auto it = st.otherOrgs.find(id);
  return it == st.otherOrgs.end() ? nullptr : it->second.get();
}

// Organisation 1 gives "default", organisation 3 gives "org-3".
std::string NamespaceOf(const GrafanaState& st) {
  return st.orgId == 1 ? "default" : "org-" + std::to_string(st.orgId);
}

// By name, as the server lists them.
Answer ListOrgsHandler(const GrafanaState& st) {
  std::vector<const GrafanaState*> orgs = {&st};
  for (const auto& [id, org] : st.otherOrgs) orgs.push_back(org.get());
  std::stable_sort(orgs.begin(), orgs.end(), [](const GrafanaState* a, const GrafanaState* b) {
    return text::LowerAscii(a->orgName) < text::LowerAscii(b->orgName);
  });
  json::Writer w;
  w.beginArray();
  for (const GrafanaState* org : orgs) {
    w.beginObject().key("id").integer(org->orgId).key("name").string(org->orgName).endObject();
  }
  w.endArray();
  return JsonAnswer(200, w.take());
}

Answer PostOrgHandler(GrafanaState& st, const Request& req) {
  std::string name;
  const json::ParseResult doc = json::ParseOrdered(req.body);
  json::RecordReader r;
  if (doc.ok()) r.object(doc.value, {TextField(r, "name", name)}, "org");
  if (!doc.ok() || !doc.value.isObject() || !r.ok() || name.empty())
    return JsonAnswer(400, MessageBody("bad request data"));
  // Names are compared with case, and no id is taken until this has passed.
  bool taken = st.orgName == name;
  for (const auto& [id, org] : st.otherOrgs) taken = taken || org->orgName == name;
  if (taken) return JsonAnswer(409, MessageBody("Organization name taken"));
  auto org = std::make_unique<GrafanaState>();
  // The new organisation shares the options, including the configured user, but starts without the
  // content of st.
  org->options = st.options;
  org->orgId = st.nextOrgId++;
  org->orgName = name;
  // Mixing in the id gives each organisation its own random sequence: state 12 and id 2 give 14,
  // id 3 gives 15.
  org->rng = Rng{st.rng.state ^ static_cast<std::uint64_t>(org->orgId)};
  // Kept aside because org is empty after the move below.
  const std::int64_t id = org->orgId;
  st.otherOrgs.emplace(id, std::move(org));
  json::Writer w;
  w.beginObject()
      .key("message")
      .string("Organization created")
      .key("orgId")
      .integer(id)
      .endObject();
  return JsonAnswer(200, w.take());
}

}  // namespace standin
