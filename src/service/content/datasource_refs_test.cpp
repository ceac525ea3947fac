/*
 * Checks how the data source references in a Grafana dashboard are carried over to another server.
 * The first test gives remapDatasourceRefs the sources of the old and the new server and looks at
 * the rewritten text, the counts and the references left unresolved. The second gives
 * mapImportedFile a map from references to source names and looks at the text, the error and the
 * library panels. Both tests are tables of cases, and the texts are compared as exact strings, so
 * the expected JSON is compact with its object keys in sorted order.
 */
#include "service/content/datasource_refs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/json_document.h"

namespace {

using service::KnownSource;
using service::UnresolvedRef;

// The source server had prom-a (Prometheus) and old-loki (Loki); the target
// has its own Prometheus under another uid, shared-1 as on the source, and
// no Loki.
const std::vector<KnownSource> kSource = {{"prom-a", "Prometheus", "prometheus"},
                                          {"old-loki", "Loki", "loki"},
                                          {"shared-1", "Shared", "influxdb"}};
// Name and type link the two servers: prom-a and prom-b share "Prometheus" and "prometheus", so
// the one is rewritten to the other. The uid clash is a mysql source here, while a document below
// uses that uid for postgres, so an equal uid alone must not count as a match.
const std::vector<KnownSource> kTarget = {{"prom-b", "Prometheus", "prometheus"},
                                          {"shared-1", "Shared", "influxdb"},
                                          {"clash", "Other", "mysql"}};

TEST(DatasourceRefs, KeptRewrittenOrNamedNeverGuessed) {
  struct Case {
    const char* name;
    std::string document;
    std::string text;  // empty: nothing rewritten
    // These count references, not distinct sources: prom-a stands in three places of the second
    // document and gives rewritten 3.
    std::size_t kept, rewritten;
    // Entries hold name, type and uid. A source is listed once however often it is used: two
    // panels on old-loki give one entry. The name is empty when the source list does not have the
    // uid, as for clash and gone.
    std::vector<UnresolvedRef> unresolved;
  };
  // Built-in, variable, string and uid-less references expect kept 0 as well as nothing
  // unresolved: they stay outside the counts instead of passing as kept.
  const Case cases[] = {
      {"a uid the target has, of the same type, is kept",
       R"({"panels":[{"datasource":{"type":"influxdb","uid":"shared-1"}}]})",
       "",
       1,
       0,
       {}},
      {"a recorded source found by name and type on the target is rewritten, at every depth",
       R"({"panels":[{"panels":[{"targets":[{"datasource":{"uid":"prom-a","type":"prometheus"},"expr":"up"}]}]}],)"
       R"("templating":{"list":[{"datasource":{"type":"prometheus","uid":"prom-a"}}]},)"
       R"("annotations":{"list":[{"datasource":{"type":"prometheus","uid":"prom-a"}}]}})",
       R"({"annotations":{"list":[{"datasource":{"type":"prometheus","uid":"prom-b"}}]},)"
       R"("panels":[{"panels":[{"targets":[{"datasource":{"type":"prometheus","uid":"prom-b"},"expr":"up"}]}]}],)"
       R"("templating":{"list":[{"datasource":{"type":"prometheus","uid":"prom-b"}}]}})",
       0,
       3,
       {}},
      {"a source the target lacks by name is named, not guessed",
       R"({"panels":[{"datasource":{"type":"loki","uid":"old-loki"}},{"datasource":{"type":"loki","uid":"old-loki"}}]})",
       "",
       0,
       0,
       {{"Loki", "loki", "old-loki"}}},
      {"a uid the target has with another type, and a uid no list knows",
       R"({"panels":[{"datasource":{"type":"postgres","uid":"clash"}},{"datasource":{"type":"tempo","uid":"gone"}}]})",
       "",
       0,
       0,
       {{"", "postgres", "clash"}, {"", "tempo", "gone"}}},
      {"built-in and variable references are never touched",
       R"({"panels":[{"datasource":{"type":"datasource","uid":"-- Grafana --"}},)"
       R"({"datasource":{"type":"datasource","uid":"-- Mixed --"}},{"datasource":{"uid":"-- Dashboard --"}},)"
       R"({"datasource":{"type":"grafana","uid":"grafana"}},{"datasource":{"type":"__expr__","uid":"__expr__"}},)"
       R"({"datasource":{"type":"prometheus","uid":"${DS_PROM}"}},{"datasource":{"uid":"$ds"}}]})",
       "",
       0,
       0,
       {}},
      {"a schema-v2 query names its source by datasource.name beside its group",
       R"({"elements":{"p":{"kind":"Panel","spec":{"data":{"spec":{"queries":[{"spec":{"query":)"
       R"({"kind":"DataQuery","group":"prometheus","datasource":{"name":"prom-a"},"spec":{"expr":"up"}}}}]}}}}}})",
       R"({"elements":{"p":{"kind":"Panel","spec":{"data":{"spec":{"queries":[{"spec":{"query":)"
       R"({"datasource":{"name":"prom-b"},"group":"prometheus","kind":"DataQuery","spec":{"expr":"up"}}}}]}}}}}})",
       0,
       1,
       {}},
      {"a string reference and an object without uid are no references",
       R"({"panels":[{"datasource":"Prometheus"},{"datasource":{"type":"prometheus"}}]})",
       "",
       0,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Result<json::Document> d = json::Document::Read(c.document);
    // An unreadable document ends the whole test here, since the calls below need its value.
    ASSERT_TRUE(d.ok()) << d.error;
    const service::RemappedRefs r = service::remapDatasourceRefs(d.value, kSource, kTarget);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.kept, c.kept);
    EXPECT_EQ(r.rewritten, c.rewritten);
    EXPECT_EQ(r.unresolved, c.unresolved);
    // Without rewriting, the same verdict and no text.
    const service::RemappedRefs checked =
        service::remapDatasourceRefs(d.value, kSource, kTarget, false);
    EXPECT_EQ(checked.text, "");
    // With rewriting off this is the number that would be rewritten: the prom-a case still expects
    // 3 although its text is empty.
    EXPECT_EQ(checked.rewritten, c.rewritten);
    EXPECT_EQ(checked.unresolved, c.unresolved);
  }
}

// A file exported for sharing and a file from another server, imported
// with datasource_map into a Grafana with two Prometheus and one Loki.
TEST(DatasourceRefs, ImportedFileWithTheMap) {
  // A loki input can resolve to l-1 without help, but a prometheus input has two candidates and
  // needs the map to choose.
  const std::vector<KnownSource> target = {{"p-1", "Prom One", "prometheus"},
                                           {"p-2", "Prom Two", "prometheus"},
                                           {"l-1", "Loki", "loki"}};
  // The placeholders stand in three positions: as the uid of an object, as a bare string and
  // inside a title. Data source inputs are replaced in all three, while the constant VAR_X stays
  // as ${VAR_X}. The members __inputs, __requires and __elements must be gone from the result.
  const std::string shared =
      R"({"__inputs":[{"name":"DS_PROM","type":"datasource","pluginId":"prometheus"},)"
      R"({"name":"DS_LOKI","type":"datasource","pluginId":"loki"},{"name":"VAR_X","type":"constant","value":"x"}],)"
      R"("__requires":[{"type":"grafana"}],"title":"Shared",)"
      R"("__elements":{"lib-1":{"name":"Up","uid":"lib-1","kind":1,"model":{"datasource":{"type":"prometheus","uid":"${DS_PROM}"}}}},)"
      R"("panels":[{"datasource":{"type":"prometheus","uid":"${DS_PROM}"},"title":"on ${DS_LOKI} and ${VAR_X}"},)"
      R"({"datasource":"${DS_LOKI}"}]})";
  // There are no inputs here, so the map is keyed by the old references themselves. The
  // replacement keeps the form of the reference: the object with old-prom gets the uid p-1, and
  // the string "Old Loki" gets the name "Loki".
  const std::string foreign =
      R"({"title":"Foreign","panels":[{"datasource":{"type":"prometheus","uid":"old-prom"}},)"
      R"({"datasource":"Old Loki"},{"datasource":{"type":"loki","uid":"kept"}},)"
      R"({"datasource":{"type":"datasource","uid":"-- Grafana --"}}]})";
  struct Case {
    const char* name;
    std::string file;
    // Keys are an input's name, an old uid or an old source name; values are names of sources on
    // the target, not uids. A key for the built-in "-- Grafana --" has no effect, as the fourth
    // case shows.
    std::map<std::string, std::string> map;
    std::string text;
    // Either this or the text is empty in each case: a mapping that fails gives no partial text.
    std::string error;
  };
  // The empty map appears twice with different outcomes. An input must resolve, so the shared file
  // fails on DS_PROM; a plain reference need not, so the foreign file passes with its references
  // unchanged.
  const Case cases[] = {
      {"an input the map names, one resolved by its only source of the plugin",
       shared,
       {{"DS_PROM", "Prom Two"}},
       R"({"panels":[{"datasource":{"type":"prometheus","uid":"p-2"},"title":"on l-1 and ${VAR_X}"},)"
       R"({"datasource":"l-1"}],"title":"Shared"})",
       ""},
      {"an input with two sources of its plugin and no word in the map",
       shared,
       {},
       "",
       "input DS_PROM (prometheus) resolves to 2 data sources: Prom One, Prom Two; datasource_map "
       "names one for DS_PROM"},
      {"the map names a source the target lacks",
       shared,
       {{"DS_PROM", "Nowhere"}},
       "",
       "datasource_map names data source Nowhere for input DS_PROM, which this Grafana does not "
       "have"},
      {"references by uid and by name rewritten, others kept",
       foreign,
       {{"old-prom", "Prom One"}, {"Old Loki", "Loki"}, {"-- Grafana --", "Loki"}},
       R"({"panels":[{"datasource":{"type":"prometheus","uid":"p-1"}},{"datasource":"Loki"},)"
       R"({"datasource":{"type":"loki","uid":"kept"}},{"datasource":{"type":"datasource","uid":"-- Grafana --"}}],)"
       R"("title":"Foreign"})",
       ""},
      {"an empty map posts the file as it is, less the export's members",
       foreign,
       {},
       R"({"panels":[{"datasource":{"type":"prometheus","uid":"old-prom"}},{"datasource":"Old Loki"},)"
       R"({"datasource":{"type":"loki","uid":"kept"}},{"datasource":{"type":"datasource","uid":"-- Grafana --"}}],)"
       R"("title":"Foreign"})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Result<json::Document> d = json::Document::Read(c.file);
    ASSERT_TRUE(d.ok()) << d.error;
    const service::MappedFile mapped = service::mapImportedFile(d.value, c.map, target);
    EXPECT_EQ(mapped.text, c.text);
    // The whole message is compared, including the candidates in the order of the target list:
    // Prom One, then Prom Two.
    EXPECT_EQ(mapped.error, c.error);
    // Just the first case comes here; the other runs of the shared file expect an error.
    if (c.file == shared && c.error.empty()) {
      // The library panel of __elements, its model rewritten as the file.
      ASSERT_EQ(mapped.libraryPanels.size(), 1u);
      EXPECT_EQ(mapped.libraryPanels[0].uid, "lib-1");
      EXPECT_EQ(mapped.libraryPanels[0].name, "Up");
      // The map reaches the library panel too: DS_PROM becomes p-2 here as it does in the panels.
      EXPECT_EQ(mapped.libraryPanels[0].model,
                R"({"datasource":{"type":"prometheus","uid":"p-2"}})");
    } else {
      // The foreign file has no __elements, and a failed mapping must hand out no library panel
      // that a caller could still post.
      EXPECT_TRUE(mapped.libraryPanels.empty());
    }
  }
}

}  // namespace
