// Organisations: made and listed by the server admin, each with its own
// content, reached by the header or the App Platform namespace; keys and
// tokens stay bound to organisation 1.
#include <gtest/gtest.h>

#include <string>

#include "grafana.h"
#include "test_call.h"

namespace standin {
namespace {

// Sends requests under different credentials, organisation headers and namespaces to one shared
// state, and checks that content made in one organisation cannot be seen from another. InOrg
// builds each request, with these admin credentials unless others are given. The steps run in
// order: the second organisation is made first, then filled, then read from both sides.
const std::string kBasic = "Basic " + text::Base64("admin:admin");

// An empty org means that the header is absent, which differs from a header with an empty value.
// hasOrgId must be worked out before org is moved into the request, or it would test a moved-from
// string.
Answer InOrg(GrafanaState& st, const char* method, const std::string& path, std::string org,
             std::string body = {}, std::string authorization = kBasic) {
  Request req;
  req.method = method;
  req.path = path;
  req.authorization = std::move(authorization);
  req.hasOrgId = !org.empty();
  req.orgId = std::move(org);
  req.body = std::move(body);
  return HandleGrafana(st, req);
}

TEST(Orgs, EachOrganisationHasItsOwnContent) {
  std::string error;
  GrafanaState st;
  st.options.generation = *ParseGeneration("12.x", error);
  st.options.token = "glsa_admin";
  // This folder goes into organisation 1, where the later rows find it through the default
  // namespace and miss it through organisation 2.
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"main-f","title":"Main"})").status, 200);
  // An absent header and the value 1 lead to the same place: second-f and l2, both made in
  // organisation 2, give 404 there. The refusals differ by route and by credentials: for
  // organisation 2 the token gets 401 under /api but 403 under /apis, while the basic user gets
  // 403 for organisation 3, which does not exist.
  const struct {
    const char* method;
    std::string path;
    std::string org;  // the X-Grafana-Org-Id header; "" for none
    std::string body;
    std::string authorization;
    int status;
    std::string part;  // within the answer
  } steps[] = {
      {"POST", "/api/orgs", "", R"({"name":"Second"})", kBasic, 200,
       R"({"message":"Organization created","orgId":2})"},
      {"POST", "/api/orgs", "", R"({"name":"Second"})", kBasic, 409, "Organization name taken"},
      {"POST", "/api/orgs", "", R"({"name":"Third"})", "Bearer glsa_admin", 403, "orgs:create"},
      {"GET", "/api/orgs", "", "", kBasic, 200,
       R"([{"id":1,"name":"Main Org."},{"id":2,"name":"Second"}])"},
      {"GET", "/api/orgs", "", "", "Bearer glsa_admin", 403, ""},
      {"GET", "/api/org", "2", "", kBasic, 200, R"({"id":2,"name":"Second"})"},
      {"POST", "/api/folders", "2", R"({"uid":"second-f","title":"Second's"})", kBasic, 200, ""},
      {"POST", "/api/datasources", "2", R"({"name":"prom","type":"prometheus","uid":"p2"})", kBasic,
       200, R"("orgId":2)"},
      {"POST", "/api/library-elements", "2",
       R"({"uid":"l2","name":"L","kind":1,"model":{"type":"stat"}})", kBasic, 200, R"("orgId":2)"},
      {"POST", "/api/v1/provisioning/mute-timings", "2", R"({"name":"nights"})", kBasic, 201, ""},
      {"GET", "/api/folders", "2", "", kBasic, 200, R"("uid":"second-f")"},
      {"GET", "/api/folders/main-f", "2", "", kBasic, 404, ""},
      {"GET", "/api/folders/second-f", "", "", kBasic, 404, ""},
      {"GET", "/api/datasources", "", "", kBasic, 200, "[]"},
      {"GET", "/api/library-elements/l2", "1", "", kBasic, 404, ""},
      {"GET", "/api/v1/provisioning/mute-timings", "", "", kBasic, 200, "[]"},
      {"GET", "/api/v1/provisioning/mute-timings", "2", "", kBasic, 200, R"("name":"nights")"},
      // Keys and tokens stay in organisation 1; an organisation that does
      // not exist leaves the user without a role, as before.
      {"GET", "/api/folders", "2", "", "Bearer glsa_admin", 401, "api-key.organization-mismatch"},
      {"GET", "/api/folders", "3", "", kBasic, 403, "folders:read"},
      {"POST", "/api/orgs", "3", R"({"name":"Fourth"})", kBasic, 403, ""},
      // The App Platform names the organisation by namespace.
      {"GET", "/apis/folder.grafana.app/v1beta1/namespaces/org-2/folders/second-f", "", "", kBasic,
       200, R"("namespace":"org-2")"},
      {"GET", "/apis/folder.grafana.app/v1beta1/namespaces/org-2/folders/main-f", "", "", kBasic,
       404, ""},
      {"GET", "/apis/folder.grafana.app/v1beta1/namespaces/default/folders/main-f", "", "", kBasic,
       200, R"("namespace":"default")"},
      {"GET", "/apis/folder.grafana.app/v1beta1/namespaces/org-2/folders", "", "",
       "Bearer glsa_admin", 403, "namespace mismatch"},
      {"GET", "/apis/folder.grafana.app/v1beta1/namespaces/org-3/folders", "", "", kBasic, 403,
       "namespace mismatch"},
  };
  // Rows with an empty part check the status alone, as an empty string is found in whatever body
  // comes back. A failed row does not stop the loop, but rows that build on it may then fail as
  // well.
  for (const auto& s : steps) {
    const Answer a = InOrg(st, s.method, s.path, s.org, s.body, s.authorization);
    EXPECT_EQ(a.status, s.status) << s.method << " " << s.path << " org " << s.org << ": "
                                  << a.body;
    EXPECT_NE(a.bodyView().find(s.part), std::string::npos)
        << s.method << " " << s.path << " org " << s.org << ": " << a.bodyView();
  }
}

}  // namespace
}  // namespace standin
