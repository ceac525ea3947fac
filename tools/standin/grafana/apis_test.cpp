// The App Platform routes of the stand-in (12.x and 13.x): discovery, the
// namespace rule, paging, writes and their refusals, conversions between
// v1 and v2, and the classic routes beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "generation.h"
#include "grafana.h"
#include "json_oracle/json_value.h"
#include "seed.h"
#include "test_call.h"

namespace standin {
namespace {

// The version has to be one ParseGeneration accepts, since its result is dereferenced at once. The
// dynamic flag switches on the v2 dashboard versions where the release doesn't serve them by
// itself, as DiscoveryByRelease shows for 12.x.
GrafanaState StateOf(std::string_view version, bool dynamic = false) {
  std::string error;
  GrafanaState st;
  st.options.generation = *ParseGeneration(version, error);
  st.options.dynamicDashboards = dynamic;
  return st;
}

// The value at a path of member names ("metadata.name"), as text: a string's
// own text, anything else as written; "<none>" when absent.
std::string At(std::string_view body, std::string_view path) {
  const json::ParseResult doc = json::Parse(body);
  const json::Value* v = doc.ok() ? &doc.value : nullptr;
  // Each turn takes one name off the path and steps into it.
  // "metadata.annotations.grafana.app/folder" takes three turns: metadata, annotations, then the
  // rest as one name because it starts with "grafana.app/". Such a name can therefore stand just
  // at the end of a path.
  while (v != nullptr && !path.empty()) {
    // An annotation's name holds a dot of its own.
    const std::size_t dot =
        path.substr(0, 12) == "grafana.app/" ? std::string_view::npos : path.find('.');
    const std::string_view name = path.substr(0, dot);
    // In an array the name is an index, as in "items.0.spec.title". Past the end counts as absent,
    // but a name that doesn't start with a number makes stoul throw.
    if (v->kind() == json::Value::Kind::Array) {
      const std::size_t i = static_cast<std::size_t>(std::stoul(std::string(name)));
      v = i < v->items().size() ? &v->items()[i] : nullptr;
    } else {
      v = v->isObject() ? v->find(name) : nullptr;
    }
    // At the last name dot is npos, and npos + 1 wraps to 0: substr would give the same path back
    // and the loop would not move on, so the path is emptied instead.
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  if (v == nullptr) return "<none>";
  return v->kind() == json::Value::Kind::String ? v->text() : json::Write(*v);
}

constexpr std::string_view kDash = "/apis/dashboard.grafana.app/";
constexpr std::string_view kFold = "/apis/folder.grafana.app/";

std::string Dashboards(std::string_view version, std::string_view ns = "default") {
  return std::string(kDash) + std::string(version) + "/namespaces/" + std::string(ns) +
         "/dashboards";
}
std::string Folders(std::string_view version) {
  return std::string(kFold) + std::string(version) + "/namespaces/default/folders";
}

// extra is pasted into metadata right behind the name, so it has to start with a comma:
// ,"resourceVersion":"3" gives {"name":"d2","resourceVersion":"3"}. Nothing is escaped, so name
// and title must not hold quotes or backslashes.
std::string V1Object(std::string_view name, std::string_view title, std::string_view extra = "") {
  return R"({"metadata":{"name":")" + std::string(name) + R"(")" + std::string(extra) +
         R"(},"spec":{"title":")" + std::string(title) + R"(","panels":[],"schemaVersion":41}})";
}

// A small v2 dashboard: one panel in a row and a library panel in a tab.
std::string V2Object(std::string_view name, std::string_view folder) {
  // Both items sit in one auto grid, which is in a tab, which is in a row, so a reader at v1 has
  // to go down three layouts to flatten them. Element p comes before l, hence panels.0 and
  // panels.1 in ConversionsByRelease.
  return R"({"metadata":{"name":")" + std::string(name) +
         R"(","annotations":{"grafana.app/folder":")" + std::string(folder) +
         R"("}},"spec":{"title":"Rows","tags":["v2"],"timeSettings":{"from":"now-2d","to":"now"},)"
         R"("elements":{"p":{"kind":"Panel","spec":{"id":7,"title":"Up","data":{"kind":"QueryGroup",)"
         R"("spec":{"queries":[{"kind":"PanelQuery","spec":{"refId":"A","query":{"kind":"DataQuery",)"
         R"("group":"prometheus","datasource":{"name":"prom-main"},"spec":{"expr":"up"}}}}]}},)"
         R"("vizConfig":{"kind":"VizConfig","group":"stat","spec":{"options":{}}}}},)"
         R"("l":{"kind":"LibraryPanel","spec":{"id":8,"title":"Lib","libraryPanel":{"uid":"lu","name":"Lib"}}}},)"
         R"("layout":{"kind":"RowsLayout","spec":{"rows":[{"kind":"RowsLayoutRow","spec":{"title":"R",)"
         R"("layout":{"kind":"TabsLayout","spec":{"tabs":[{"kind":"TabsLayoutTab","spec":{"layout":)"
         R"({"kind":"AutoGridLayout","spec":{"items":[)"
         R"({"kind":"AutoGridLayoutItem","spec":{"element":{"kind":"ElementReference","name":"p"}}},)"
         R"({"kind":"AutoGridLayoutItem","spec":{"element":{"kind":"ElementReference","name":"l"}}})"
         R"(]}}}}]}}}}]}}}})";
}

TEST(Apis, DiscoveryByRelease) {
  // The version lists are compared as text, so their order counts as well as their content. 11.6
  // has no /apis at all, and 12.x gains the v2 versions through the switch alone.
  static const struct {
    const char* version;
    bool dynamic;
    int status;
    const char* dashboards;  // the versions, preferred first
    const char* folders;
  } cases[] = {
      {"11.6", false, 404, "", ""},
      {"12.0", false, 200, R"(["v1beta1"])", R"(["v1beta1"])"},
      {"12.x", true, 200, R"(["v1beta1","v2alpha1","v2beta1"])", R"(["v1beta1"])"},
      {"13.0", false, 200, R"(["v1","v1beta1","v2","v2alpha1","v2beta1"])", R"(["v1","v1beta1"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    GrafanaState st = StateOf(c.version, c.dynamic);
    const Answer list = Call(st, "GET", "/apis");
    EXPECT_EQ(list.status, c.status);
    // A release without these routes answers with the plain error body, not a Kubernetes Status,
    // and there is nothing more to compare.
    if (c.status != 200) {
      EXPECT_EQ(list.body, R"({"message":"Not found"})");
      continue;
    }
    EXPECT_EQ(At(list.body, "kind"), "APIGroupList");
    for (int g = 0; g < 2; ++g) {
      const std::string group = "groups." + std::to_string(g);
      const json::ParseResult versions = json::Parse(At(list.body, group + ".versions"));
      // Rebuilds the list as compact JSON to match the table: names starts as "[", so the first
      // version gets no comma and the later ones do, as in ["v1","v1beta1"]. Group 0 is
      // dashboards, group 1 folders.
      std::string names = "[";
      for (const json::Value& v : versions.value.items())
        names += (names.size() > 1 ? ",\"" : "\"") + v.find("version")->text() + "\"";
      names += "]";
      EXPECT_EQ(names, g == 0 ? c.dashboards : c.folders);
      EXPECT_EQ(At(list.body, group + ".preferredVersion.version"),
                At(list.body, group + ".versions.0.version"));
    }
    EXPECT_EQ(Call(st, "GET", "/apis/folder.grafana.app").body.substr(0, 36),
              R"({"kind":"APIGroup","apiVersion":"v1")");
  }
  // Without the switch 12.x serves no v2 version.
  GrafanaState twelve = StateOf("12.x");
  EXPECT_EQ(At(Call(twelve, "GET", Dashboards("v2beta1")).body, "reason"), "NotFound");
}

TEST(Apis, NamespacesAndStatusBodies) {
  GrafanaState st = StateOf("13.x");
  // Namespace org-1 gets a hint at the right name, while the other wrong namespaces get the plain
  // mismatch. Unknown objects and an unknown version are all 404 and differ in the message.
  const struct {
    std::string path;
    int status;
    std::string message;
  } cases[] = {
      {Dashboards("v1", "org-1"), 403,
       "namespace org-1 is not valid: organization 1 uses the namespace default"},
      {Dashboards("v1", "org-2"), 403, "namespace mismatch"},
      {Dashboards("v1", "stacks-12"), 403, "namespace mismatch"},
      {Dashboards("v1") + "/nope", 404, R"(dashboards.dashboard.grafana.app "nope" not found)"},
      {Folders("v1") + "/nope", 404, R"(folders.folder.grafana.app "nope" not found)"},
      {Dashboards("v9"), 404, "the server could not find the requested resource"},
  };
  for (const auto& c : cases) {
    const Answer a = Call(st, "GET", c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(At(a.body, "kind"), "Status") << c.path;
    EXPECT_EQ(At(a.body, "status"), "Failure") << c.path;
    EXPECT_EQ(At(a.body, "code"), std::to_string(c.status)) << c.path;
    EXPECT_EQ(At(a.body, "message"), c.message) << c.path;
  }
  // At looks members up by name and can't see their order, so one whole body is compared as raw
  // text.
  EXPECT_EQ(
      Call(st, "GET", Dashboards("v1", "org-2")).body,
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"namespace mismatch","reason":"Forbidden","code":403})");
  // With an empty last argument to Call the answer is 401; the same path without that argument is
  // served in DiscoveryByRelease.
  EXPECT_EQ(Call(st, "GET", "/apis", "", "").status, 401);
}

TEST(Apis, ListsPageToTheEnd) {
  GrafanaState st = StateOf("12.x");
  SeedContent(st, 7);
  for (const std::string& base : {Dashboards("v1beta1"), Folders("v1beta1")}) {
    SCOPED_TRACE(base);
    const std::size_t total = base == Folders("v1beta1") ? st.folders.size() : st.dashboards.size();
    std::vector<std::string> names;
    std::string token;
    int pages = 0;
    // The ten-page cap ends the loop if the token doesn't run out. It also means the seed may hold
    // at most 30 objects of a kind at a limit of 3.
    do {
      const Answer page =
          Call(st, "GET", base + "?limit=3" + (token.empty() ? "" : "&continue=" + token));
      ASSERT_EQ(page.status, 200) << page.body;
      const json::ParseResult doc = json::Parse(page.body);
      for (const json::Value& item : doc.value.find("items")->items()) {
        names.push_back(item.find("metadata")->find("name")->text());
        EXPECT_NE(item.find("spec"), nullptr);
      }
      token = At(page.body, "metadata.continue");
      if (token == "<none>") token.clear();
      ++pages;
    } while (!token.empty() && pages < 10);
    EXPECT_EQ(names.size(), total);
    // Rounds up: 7 objects take (7 + 2) / 3 = 3 pages, and 6 take 2, so a full last page must not
    // be followed by an empty one.
    EXPECT_EQ(pages, static_cast<int>((total + 2) / 3));
    // Sorted with no equal neighbours means no name came twice, and together with the count it
    // shows that paging skipped nothing.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  }
  EXPECT_EQ(Call(st, "GET", Dashboards("v1beta1") + "?continue=zz").status, 400);
}

TEST(Apis, WritesAndTheirRefusals) {
  GrafanaState st = StateOf("13.x");
  const std::string one = Dashboards("v1") + "/d1";
  // The steps build on each other. f2 lies in f1, so f1 can't be deleted while f2 is there. The
  // PUT titled Moved has no folder annotation, which takes d1 out of f2 and leaves f2 empty for
  // its own delete. A PUT to the unknown name d5 creates it and gives 201, and the second delete
  // of d1 finds nothing.
  const struct {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string reason;  // "" on success
  } steps[] = {
      {"POST", Folders("v1"), R"({"metadata":{"name":"f1"},"spec":{"title":"F"}})", 201, ""},
      {"POST", Folders("v1"), R"({"metadata":{"name":"f1"},"spec":{"title":"F"}})", 409,
       "AlreadyExists"},
      {"POST", Folders("v1"),
       R"({"metadata":{"name":"f2","annotations":{"grafana.app/folder":"f1"}},"spec":{"title":"Sub"}})",
       201, ""},
      {"POST", Dashboards("v1"),
       V1Object("d1", "One", R"(,"annotations":{"grafana.app/folder":"f2"})"), 201, ""},
      {"POST", Dashboards("v1"), V1Object("d1", "One"), 409, "AlreadyExists"},
      {"POST", Dashboards("v1"), V1Object("d2", "Two", R"(,"resourceVersion":"3")"), 400,
       "BadRequest"},
      {"POST", Dashboards("v1"), V1Object("d3", "", ""), 422, "Invalid"},
      {"POST", Dashboards("v2"), V2Object("d4", "nope"), 404, "NotFound"},
      {"PUT", one, V1Object("d1", "Stale", R"(,"resourceVersion":"1")"), 409, "Conflict"},
      {"PUT", one, V1Object("d1", "Moved"), 200, ""},
      {"PUT", Dashboards("v1") + "/d5", V1Object("d5", "Five"), 201, ""},
      {"PUT", one, V1Object("other", "X"), 400, "BadRequest"},
      {"DELETE", Folders("v1") + "/f1", "", 400, "BadRequest"},
      {"DELETE", Folders("v1") + "/f2", "", 200, ""},
      {"DELETE", one, "", 200, ""},
      {"DELETE", one, "", 404, "NotFound"},
  };
  for (const auto& s : steps) {
    const Answer a = Call(st, s.method, s.path, s.body);
    EXPECT_EQ(a.status, s.status) << s.method << " " << s.path << " " << s.body << "\n" << a.body;
    EXPECT_EQ(At(a.body, "reason"), s.reason.empty() ? "<none>" : s.reason) << a.body;
  }
  // A delete answers a Status for a dashboard, the folder itself for a folder.
  ASSERT_EQ(Call(st, "POST", Dashboards("v1"), V1Object("d6", "Six")).status, 201);
  // The uid has to be read before the delete, because the delete's answer must repeat it and the
  // object is gone afterwards.
  const std::string internal = At(Call(st, "GET", Dashboards("v1") + "/d6").body, "metadata.uid");
  EXPECT_EQ(
      Call(st, "DELETE", Dashboards("v1") + "/d6").body,
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Success","details":{"name":"d6","group":"dashboard.grafana.app","kind":"dashboards","uid":")" +
          internal + R"("}})");
  ASSERT_EQ(
      Call(st, "POST", Folders("v1beta1"), R"({"metadata":{"name":"f3"},"spec":{"title":"T"}})")
          .status,
      201);
  const Answer gone = Call(st, "DELETE", Folders("v1") + "/f3");
  EXPECT_EQ(At(gone.body, "kind"), "Folder");
  EXPECT_EQ(At(gone.body, "spec"), R"({"title":"T"})");
}

// resourceVersion changes on every write; generation counts the writes;
// the internal uid is not the Grafana uid and stays.
TEST(Apis, EnvelopeFollowsTheWrites) {
  GrafanaState st = StateOf("12.x");
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f","title":"F"})").status, 200);
  const Answer created = Call(st, "POST", Dashboards("v1beta1"),
                              V1Object("d", "D", R"(,"annotations":{"grafana.app/folder":"f"})"));
  ASSERT_EQ(created.status, 201) << created.body;
  // Sent back with the PUT below, where the current value is accepted; in WritesAndTheirRefusals a
  // stale one gets 409.
  const std::string rv = At(created.body, "metadata.resourceVersion");
  const Answer updated = Call(st, "PUT", Dashboards("v1beta1") + "/d",
                              V1Object("d", "D2", R"(,"resourceVersion":")" + rv + "\""));
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_NE(At(updated.body, "metadata.resourceVersion"), rv);
  EXPECT_EQ(At(created.body, "metadata.generation"), "1");
  EXPECT_EQ(At(updated.body, "metadata.generation"), "2");
  EXPECT_EQ(At(updated.body, "metadata.uid"), At(created.body, "metadata.uid"));
  EXPECT_NE(At(updated.body, "metadata.uid"), "d");
  EXPECT_EQ(At(updated.body, "metadata.namespace"), "default");
  // The label holds the numeric id of the classic view as a string. At returns both forms as plain
  // text, so they can be compared.
  EXPECT_EQ(At(updated.body, "metadata.labels"),
            R"({"grafana.app/deprecatedInternalID":")" +
                At(Call(st, "GET", "/api/dashboards/uid/d").bodyView().data(), "dashboard.id") +
                "\"}");
  // Moved to the root: the annotation goes; the spec carries no identity.
  EXPECT_EQ(At(updated.body, "metadata.annotations.grafana.app/folder"), "<none>");
  EXPECT_EQ(At(created.body, "metadata.annotations.grafana.app/folder"), "f");
  EXPECT_EQ(At(updated.body, "spec"), R"({"panels":[],"schemaVersion":41,"title":"D2"})");
  EXPECT_EQ(At(updated.body, "status"), "{}");
}

// One store, two views: what one view writes the other lists and reads.
TEST(Apis, ClassicAndAppPlatformViewsShareTheStore) {
  GrafanaState st = StateOf("13.x");
  ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"cf","title":"Classic"})").status, 200);
  ASSERT_EQ(Call(st, "POST", "/api/dashboards/db",
                 R"({"dashboard":{"uid":"cd","title":"Classic board","id":null},"folderUid":"cf"})")
                .status,
            200);
  const Answer read = Call(st, "GET", Dashboards("v1") + "/cd");
  EXPECT_EQ(At(read.body, "spec.title"), "Classic board");
  EXPECT_EQ(At(read.body, "metadata.annotations.grafana.app/folder"), "cf");
  // A classic save after a read shows at the next read, in the list too.
  ASSERT_EQ(Call(st, "POST", "/api/dashboards/db",
                 R"({"dashboard":{"uid":"cd","title":"Renamed board"},"overwrite":true})")
                .status,
            200);
  EXPECT_EQ(At(Call(st, "GET", Dashboards("v1") + "/cd").body, "spec.title"), "Renamed board");
  EXPECT_EQ(At(Call(st, "GET", Dashboards("v1")).body, "items.0.spec.title"), "Renamed board");
  ASSERT_EQ(Call(st, "POST", "/api/dashboards/db",
                 R"({"dashboard":{"uid":"cd","title":"Classic board"},"folderUid":"cf",)"
                 R"("overwrite":true})")
                .status,
            200);
  EXPECT_EQ(At(Call(st, "GET", Folders("v1") + "/cf").body, "spec.title"), "Classic");

  // af lies in cf, a folder made by the classic route, and ad will lie in af, so the checks below
  // cross both views at two levels.
  ASSERT_EQ(
      Call(
          st, "POST", Folders("v1"),
          R"({"metadata":{"name":"af","annotations":{"grafana.app/folder":"cf"}},"spec":{"title":"Apis"}})")
          .status,
      201);
  ASSERT_EQ(Call(st, "POST", Dashboards("v1"),
                 V1Object("ad", "Apis board", R"(,"annotations":{"grafana.app/folder":"af"})"))
                .status,
            201);
  EXPECT_EQ(At(Call(st, "GET", "/api/folders/af").body, "parentUid"), "cf");
  // Copied into a string, because the Answer the view looks into ends with this statement.
  const std::string classic(Call(st, "GET", "/api/dashboards/uid/ad").bodyView());
  EXPECT_EQ(At(classic, "dashboard.title"), "Apis board");
  EXPECT_EQ(At(classic, "meta.folderUid"), "af");
  // Both titles contain "board": one dashboard was written by the classic route, the other through
  // /apis.
  const std::string hits = Call(st, "GET", "/api/search?query=board").body;
  EXPECT_NE(hits.find(R"("uid":"ad")"), std::string::npos);
  EXPECT_NE(hits.find(R"("uid":"cd")"), std::string::npos);
}

// A v2 dashboard read at each version, and through the classic route, on
// both releases; a v1 dashboard read at v2.
TEST(Apis, ConversionsByRelease) {
  static const struct {
    const char* release;
    const char* v1;
    const char* v2;
    int classicStatus;
    const char* v1Status;  // the status of the v2 dashboard read at v1, members sorted
  } cases[] = {
      {"12.x", "v1beta1", "v2beta1", 406,
       R"({"conversion":{"error":"converting a dashboard from v2beta1 to v1beta1 is not supported","failed":true,"storedVersion":"v2beta1"}})"},
      {"13.x", "v1", "v2", 200, R"({"conversion":{"failed":false,"storedVersion":"v2"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    // The switch is on for both: 12.x serves no v2beta1 without it, and 13.x serves v2 either way.
    GrafanaState st = StateOf(c.release, true);
    ASSERT_EQ(Call(st, "POST", "/api/folders", R"({"uid":"f","title":"F"})").status, 200);
    const Answer created = Call(st, "POST", Dashboards(c.v2), V2Object("v", "f"));
    ASSERT_EQ(created.status, 201) << created.body;
    const Answer asV2 = Call(st, "GET", Dashboards(c.v2) + "/v");
    EXPECT_EQ(At(asV2.body, "status"), "{}");
    EXPECT_EQ(At(asV2.body, "spec.layout.kind"), "RowsLayout");
    const Answer asV1 = Call(st, "GET", Dashboards(c.v1) + "/v");
    EXPECT_EQ(At(asV1.body, "status"), c.v1Status);
    const Answer classic = Call(st, "GET", "/api/dashboards/uid/v");
    EXPECT_EQ(classic.status, c.classicStatus);
    // 12.x doesn't convert from v2: the read at v1 has an empty spec and the error in its status,
    // while the classic route refuses and points to the v2 path.
    if (c.classicStatus == 406) {
      EXPECT_EQ(At(asV1.body, "spec"), "{}");
      EXPECT_EQ(
          classic.body,
          R"({"message":"dashboard api version not supported, use /apis/dashboard.grafana.app/v2beta1/namespaces/default/dashboards/v instead"})");
    } else {
      // The lossy rendition: the panels flattened, title, tags and time kept.
      const std::string spec = At(asV1.body, "spec");
      // Panel p names its datasource prom-main and its group prometheus in v2; at v1 these become
      // the uid and the type, and the query's expr moves up into the target.
      EXPECT_EQ(At(spec, "panels.0.targets.0.datasource"),
                R"({"type":"prometheus","uid":"prom-main"})");
      EXPECT_EQ(At(spec, "panels.0.targets.0.expr"), "up");
      EXPECT_EQ(At(spec, "panels.1.libraryPanel"), R"({"name":"Lib","uid":"lu"})");
      EXPECT_EQ(At(spec, "tags"), R"(["v2"])");
      EXPECT_EQ(At(spec, "time"), R"({"from":"now-2d","to":"now"})");
      EXPECT_EQ(spec.find("Layout"), std::string::npos);
      const std::string body(classic.bodyView());
      EXPECT_EQ(At(body, "dashboard.panels"), At(spec, "panels"));
      EXPECT_EQ(At(body, "meta.folderUid"), "f");
    }
    // The search lists it like any other.
    EXPECT_NE(Call(st, "GET", "/api/search?query=rows").body.find(R"("uid":"v","title":"Rows")"),
              std::string::npos);
    // A classic save makes it a v1 dashboard again.
    ASSERT_EQ(Call(st, "POST", "/api/dashboards/db",
                   R"({"dashboard":{"uid":"v","title":"Rows"},"folderUid":"f","overwrite":true})")
                  .status,
              200);
    EXPECT_EQ(Call(st, "GET", "/api/dashboards/uid/v").status, 200);
    // The other direction isn't converted on either release: a v1 dashboard read at v2 has an
    // empty spec and names its stored version.
    const Answer v1AtV2 = Call(st, "GET", Dashboards(c.v2) + "/v");
    EXPECT_EQ(At(v1AtV2.body, "status.conversion.failed"), "true");
    EXPECT_EQ(At(v1AtV2.body, "status.conversion.storedVersion"), c.v1);
    EXPECT_EQ(At(v1AtV2.body, "spec"), "{}");
  }
}

TEST(Apis, NumericIdRoutesGoIn13) {
  for (const char* release : {"12.x", "13.x"}) {
    SCOPED_TRACE(release);
    GrafanaState st = StateOf(release);
    // The first datasource of a new state gets id 1, which the routes below rely on.
    ASSERT_EQ(Call(st, "POST", "/api/datasources", R"({"name":"pg","type":"postgres","uid":"pg"})")
                  .status,
              200);
    // In 13.x both the read by number and the lookup that yields the number are gone; the uid
    // route stays, and /api/auth/keys is missing in both releases.
    const bool gone = std::string(release) == "13.x";
    const Answer byId = Call(st, "GET", "/api/datasources/1");
    EXPECT_EQ(byId.status, gone ? 404 : 200);
    EXPECT_EQ(At(byId.body, "uid"), gone ? "<none>" : "pg");
    const Answer idOf = Call(st, "GET", "/api/datasources/id/pg");
    EXPECT_EQ(idOf.body, gone ? R"({"message":"Not found"})" : R"({"id":1})");
    EXPECT_EQ(Call(st, "GET", "/api/datasources/uid/pg").status, 200);
    EXPECT_EQ(Call(st, "GET", "/api/auth/keys").status, 404);
  }
}

TEST(Apis, SeedOfV2Dashboards) {
  GrafanaState st = StateOf("13.x");
  // The same two calls in the same order are made for the second state below, which the comparison
  // needs.
  SeedTree(st);
  const SeedSummary summary = SeedV2(st, 8);
  EXPECT_EQ(summary.dashboards, 8u);
  std::set<std::string> layouts;
  std::set<std::string> folders;
  std::set<std::string> stored;
  for (const auto& [uid, d] : st.dashboards) {
    // Dashboards without a v2 spec are passed over, so the sets describe just the v2 ones.
    if (!d.v2Spec) continue;
    stored.insert(d.storedVersion);
    folders.insert(d.folderUid);
    const std::string spec = *d.v2Spec;
    // The set gathers these seven markers over all v2 dashboards, two of them datasource texts
    // rather than layouts. Seven in the end means each turned up somewhere, not that one dashboard
    // has them all.
    for (const char* kind : {"GridLayout\"", "RowsLayout\"", "TabsLayout\"", "AutoGridLayout\"",
                             "LibraryPanel\"", R"("group":"influxdb")", R"("name":"prom-main")"}) {
      if (spec.find(kind) != std::string::npos) layouts.insert(kind);
    }
  }
  EXPECT_EQ(layouts.size(), 7u);
  EXPECT_EQ(folders, (std::set<std::string>{"", "v2-dynamic", "tree-replicas"}));
  EXPECT_EQ(stored, (std::set<std::string>{"v2", "v2beta1"}));
  // The same count gives the same content.
  GrafanaState again = StateOf("13.x");
  SeedTree(again);
  SeedV2(again, 8);
  for (const auto& [uid, d] : st.dashboards) {
    // ASSERT stops here if a uid is missing, because at() would throw in the next line. The
    // answers are compared by content, through the dereference.
    ASSERT_TRUE(again.dashboards.count(uid)) << uid;
    EXPECT_EQ(*d.answer, *again.dashboards.at(uid).answer);
  }
}

}  // namespace
}  // namespace standin
