/*
 * Checks the App Platform helpers against fixed JSON text: which API versions a server offers, the
 * paths and namespaces built from them, what a dashboard object becomes in a backup file and in a
 * restore body, and how its conversion status is read. No server or HTTP client takes part; each
 * test makes its input in memory, through Read where a parsed document is needed. Files, bodies
 * and paths are compared as whole strings, so a change of member order or number format fails a
 * test as surely as a changed value.
 */
#include "service/api/app_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json_document.h"
#include "service/content/dashboard_body.h"

namespace {

using service::api::ServedApis;
using Versions = std::vector<std::string>;

// A failed parse is recorded with EXPECT_TRUE, because ASSERT_TRUE returns without a value and so
// cannot stand in a function that returns one. The test therefore runs on with whatever document
// the failed result holds; the message carries the text so that the broken input can be found.
json::Document Read(const std::string& text) {
  platform::Result<json::Document> read = json::Document::Read(text);
  EXPECT_TRUE(read.ok()) << text << ": " << read.error;
  // A member of a local is not moved implicitly on return, so without std::move this would ask for
  // a copy of the document.
  return std::move(read.value);
}

// Builds one group entry from a comma-separated list, so that the cases below stay readable.
// "v1,v1beta1" under "folder.grafana.app" gives two entries, the first with groupVersion
// "folder.grafana.app/v1" and version "v1". An empty list gives an empty "versions" array.
std::string Group(const std::string& name, const std::string& versions) {
  std::string list;
  for (std::size_t start = 0; start < versions.size();) {
    // After the last comma find returns npos, which min turns into the length of the text. For
    // "v1,v1beta1" (10 characters) the ends are 2 and 10, so start goes 0, 3, 11 and the loop
    // stops. Left as npos, the end plus one would wrap to 0 and the loop would begin again.
    const std::size_t end = std::min(versions.find(',', start), versions.size());
    if (!list.empty()) list += ",";
    list += R"({"groupVersion":")" + name + "/" + versions.substr(start, end - start) +
            R"(","version":")" + versions.substr(start, end - start) + "\"}";
    start = end + 1;
  }
  return R"({"name":")" + name + R"(","versions":[)" + list + "]}";
}

// What each release's GET /apis gives: the versions read, the one the
// backup lists in (classic schema) and the newest v2.
TEST(AppPlatformDiscovery, ReadsTheServedVersionsOfEachRelease) {
  // The dashboard and folder columns are in the order the body lists them, not sorted: "v0alpha1"
  // stays second in the 13.x case. That case also has a third group, which must leave no trace in
  // either list. An empty string in the last three columns means that no listed version fits.
  const struct {
    const char* release;
    std::string body;
    Versions dashboard, folder;
    const char* stable;  // of the dashboards
    const char* folderStable;
    const char* v2;
  } cases[] = {
      {"13.x",
       R"({"kind":"APIGroupList","groups":[)" +
           Group("dashboard.grafana.app", "v1,v0alpha1,v1beta1,v2alpha1,v2beta1,v2") + "," +
           Group("folder.grafana.app", "v1,v1beta1") + "," + Group("iam.grafana.app", "v0alpha1") +
           "]}",
       {"v1", "v0alpha1", "v1beta1", "v2alpha1", "v2beta1", "v2"},
       {"v1", "v1beta1"},
       "v1",
       "v1",
       "v2"},
      {"12.x with dynamic dashboards",
       R"({"groups":[)" + Group("dashboard.grafana.app", "v1beta1,v0alpha1,v2alpha1,v2alpha2") +
           "," + Group("folder.grafana.app", "v1beta1") + "]}",
       {"v1beta1", "v0alpha1", "v2alpha1", "v2alpha2"},
       {"v1beta1"},
       "v1beta1",
       "v1beta1",
       "v2alpha2"},
      {"12.x",
       R"({"groups":[)" + Group("dashboard.grafana.app", "v1beta1,v0alpha1") + "," +
           Group("folder.grafana.app", "v1beta1") + "]}",
       {"v1beta1", "v0alpha1"},
       {"v1beta1"},
       "v1beta1",
       "v1beta1",
       ""},
      {"only experimental versions",
       R"({"groups":[)" + Group("dashboard.grafana.app", "v0alpha1") + "," +
           Group("folder.grafana.app", "v0alpha1") + "]}",
       {"v0alpha1"},
       {"v0alpha1"},
       "",
       "",
       ""},
      {"a 404 body", R"({"message":"Not found"})", {}, {}, "", "", ""},
      {"no JSON", "<html>", {}, {}, "", "", ""},
  };
  // Every check is an EXPECT with the release in its message, so one failing release does not hide
  // the results of those after it.
  for (const auto& c : cases) {
    const ServedApis served = service::api::readApiGroups(c.body);
    EXPECT_EQ(served.dashboard, c.dashboard) << c.release;
    EXPECT_EQ(served.folder, c.folder) << c.release;
    EXPECT_EQ(service::api::stableVersion(served.dashboard), c.stable) << c.release;
    EXPECT_EQ(service::api::stableVersion(served.folder), c.folderStable) << c.release;
    EXPECT_EQ(service::api::newestV2(served.dashboard), c.v2) << c.release;
  }
}

// The order of the list must not matter: "v2beta1" wins from between two alphas, and "v2" from
// between two betas. Within one stage the higher number wins.
TEST(AppPlatformDiscovery, NewestV2PrefersTheStableThenBetaThenAlpha) {
  EXPECT_EQ(service::api::newestV2({"v2alpha1", "v2beta1", "v2alpha2"}), "v2beta1");
  EXPECT_EQ(service::api::newestV2({"v2beta1", "v2", "v2beta2"}), "v2");
  EXPECT_EQ(service::api::newestV2({"v2beta1", "v2beta2"}), "v2beta2");
  // Near misses: "v2x" and "v20" both begin with "v2", so a bare prefix test would accept them.
  EXPECT_EQ(service::api::newestV2({"v2x", "v1", "v20"}), "");
}

TEST(AppPlatformNamespace, TheFirstOrganisationIsDefault) {
  EXPECT_EQ(service::api::namespaceOf(1), "default");
  EXPECT_EQ(service::api::namespaceOf(2), "org-2");
  EXPECT_EQ(service::api::namespaceOf(17), "org-17");
}

TEST(AppPlatformEndpoints, PathsOfTheResources) {
  const service::api::ResourcePath path{"dashboard.grafana.app", "v1", "org-2", "dashboards"};
  // An empty token means the first page, and the continue parameter is then left out altogether.
  EXPECT_EQ(service::api::listResources(path, 100, "").path,
            "/apis/dashboard.grafana.app/v1/namespaces/org-2/dashboards?limit=100");
  // The token must come back to the server exactly as it was given. A raw "+" in a query is
  // commonly read as a space, so "+/=" has to become "%2B%2F%3D".
  EXPECT_EQ(
      service::api::listResources(path, 100, "eyJv+/=").path,
      "/apis/dashboard.grafana.app/v1/namespaces/org-2/dashboards?limit=100&continue=eyJv%2B%2F%3D");
  // The slash inside the name is escaped so that the name stays a single path segment.
  EXPECT_EQ(service::api::getResource(path, "a/b").path,
            "/apis/dashboard.grafana.app/v1/namespaces/org-2/dashboards/a%2Fb");
  const service::api::Endpoint put = service::api::replaceResource(path, "u1");
  EXPECT_EQ(std::string(put.method) + " " + put.path,
            "PUT /apis/dashboard.grafana.app/v1/namespaces/org-2/dashboards/u1");
  const service::api::Endpoint post = service::api::createResource(path);
  EXPECT_EQ(std::string(post.method), "POST");
  EXPECT_EQ(post.success, (std::array<int, 2>{200, 201}));
}

// The same dashboard read through /api and through /apis in the classic
// schema gives the same file, whichever members the spec carries.
TEST(AppPlatformFiles, AClassicObjectGivesTheClassicAnswersBytes) {
  // The number 1.50 is there on purpose: it is written as 1.5, so both ways of making the file
  // have to normalise numbers alike.
  const json::Document classic =
      Read(R"({"meta":{"folderUid":"f1"},"dashboard":{"id":7,"uid":"u1","title":"T","version":4,)"
           R"("panels":[{"id":1,"x":1.50}],"tags":["a"],"zz":null}})");
  const std::string want =
      service::backupDashboardFile(classic, *classic.find(classic.root(), "dashboard"));
  // The reference is itself checked against a literal first, with ASSERT, because the loop below
  // only proves equality with it; two files wrong in the same way would otherwise pass. It shows
  // id and version dropped, members sorted and the null "zz" kept.
  ASSERT_EQ(want, R"({"panels":[{"id":1,"x":1.5}],"tags":["a"],"title":"T","uid":"u1","zz":null})");
  const char* specs[] = {
      // uid, id and version in the spec
      R"({"id":7,"uid":"u1","title":"T","version":4,"panels":[{"id":1,"x":1.50}],"tags":["a"],"zz":null})",
      // none of them: uid comes from the name, at its place in byte order
      R"({"zz":null,"title":"T","panels":[{"id":1,"x":1.50}],"tags":["a"]})",
      // a uid of its own that is not the name's
      R"({"uid":"other","title":"T","panels":[{"id":1,"x":1.50}],"tags":["a"],"zz":null})",
  };
  // The object's name is "u1" throughout, so the uid "other" of the last spec has to give way to
  // it. The resourceVersion, generation and folder annotation around the spec must not reach the
  // file.
  for (const char* spec : specs) {
    const json::Document object = Read(
        R"({"kind":"Dashboard","apiVersion":"dashboard.grafana.app/v1","metadata":{"name":"u1",)"
        R"("resourceVersion":"9","generation":4,"annotations":{"grafana.app/folder":"f1"}},"spec":)" +
        std::string(spec) + R"(,"status":{}})");
    EXPECT_EQ(service::api::classicDashboardFile(json::View(object)), want) << spec;
  }
}

// The metadata holds both a name, "u2", and a separate uid, "k8s-uid"; only the name may survive.
// The spec's members arrive as title, layout, elements and leave sorted, while apiVersion stays
// the one the object was read in.
TEST(AppPlatformFiles, AV2ObjectKeepsOnlyWhatTheDashboardIs) {
  const json::Document object = Read(
      R"({"kind":"Dashboard","apiVersion":"dashboard.grafana.app/v2beta1",)"
      R"("metadata":{"name":"u2","namespace":"default","uid":"k8s-uid","resourceVersion":"17",)"
      R"("generation":3,"creationTimestamp":"2026-04-01T00:00:00Z","labels":{"grafana.app/deprecatedInternalID":"11"},)"
      R"("annotations":{"grafana.app/folder":"f1","grafana.app/updatedBy":"user:u1","grafana.app/managedBy":"terraform"}},)"
      R"("spec":{"title":"T","layout":{"kind":"GridLayout","spec":{"items":[]}},"elements":{}},"status":{}})");
  EXPECT_EQ(
      service::api::v2DashboardFile(json::View(object)),
      R"({"apiVersion":"dashboard.grafana.app/v2beta1","kind":"Dashboard","metadata":{"name":"u2"},)"
      R"("spec":{"elements":{},"layout":{"kind":"GridLayout","spec":{"items":[]}},"title":"T"}})");
  // This spec has no version number, so the answer is the generation, 3, and not the
  // resourceVersion, 17.
  EXPECT_EQ(service::api::dashboardVersion(json::View(object)), 3);
}

// The file was saved as v2beta1 but is sent as v2: the apiVersion argument replaces the file's
// own, which lets a backup go to a server that offers another v2 version.
TEST(AppPlatformFiles, TheBodyOfAV2File) {
  const json::Document file = Read(
      R"({"apiVersion":"dashboard.grafana.app/v2beta1","kind":"Dashboard","metadata":{"name":"u2"},"spec":{"title":"T"}})");
  // With a folder and no resourceVersion the body is a creation, and the folder travels as an
  // annotation.
  EXPECT_EQ(
      service::api::v2DashboardBody(json::View(file), "dashboard.grafana.app/v2", "u2", "f1", ""),
      R"({"apiVersion":"dashboard.grafana.app/v2","kind":"Dashboard",)"
      R"("metadata":{"annotations":{"grafana.app/folder":"f1"},"name":"u2"},"spec":{"title":"T"}})");
  // An empty folder leaves out the whole annotations object rather than sending an empty one, and
  // "41" makes the body a replacement of that revision.
  EXPECT_EQ(
      service::api::v2DashboardBody(json::View(file), "dashboard.grafana.app/v2", "u2", "", "41"),
      R"({"apiVersion":"dashboard.grafana.app/v2","kind":"Dashboard",)"
      R"("metadata":{"name":"u2","resourceVersion":"41"},"spec":{"title":"T"}})");
}

// Releases say "stored as v2" in different words: a lossy classic rendition
// with storedVersion "v2...", or a failed conversion with an empty spec.
TEST(AppPlatformConversion, StoredAsV2InEitherReading) {
  // Either sign is enough on its own. The two "v0alpha1" rows differ only in whether the
  // conversion failed, and the failed one counts as v2 although its stored version does not say
  // so. A missing conversion, or a "failed" that is not a boolean, counts as no failure.
  const struct {
    const char* status;
    bool v2;
  } cases[] = {
      {R"({})", false},
      {R"({"conversion":{"failed":false,"storedVersion":"v1"}})", false},
      {R"({"conversion":{"failed":false,"storedVersion":"v0alpha1"}})", false},
      {R"({"conversion":{"failed":false,"storedVersion":"v2beta1"}})", true},
      {R"({"conversion":{"failed":false,"storedVersion":"v2"}})", true},
      {R"({"conversion":{"failed":true,"storedVersion":"v2alpha1","error":"x"}})", true},
      {R"({"conversion":{"failed":true,"storedVersion":"v0alpha1","error":"x"}})", true},
      {R"({"conversion":{"failed":"yes"}})", false},
  };
  for (const auto& c : cases) {
    const json::Document object =
        Read(R"({"metadata":{"name":"u"},"spec":{},"status":)" + std::string(c.status) + "}");
    EXPECT_EQ(service::api::storedAsV2(json::View(object)), c.v2) << c.status;
  }
}

}  // namespace
