#include "service/content/datasource_refs.h"

#include <gtest/gtest.h>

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
const std::vector<KnownSource> kTarget = {{"prom-b", "Prometheus", "prometheus"},
                                          {"shared-1", "Shared", "influxdb"},
                                          {"clash", "Other", "mysql"}};

TEST(DatasourceRefs, KeptRewrittenOrNamedNeverGuessed) {
  struct Case {
    const char* name;
    std::string document;
    std::string text;  // empty: nothing rewritten
    std::size_t kept, rewritten;
    std::vector<UnresolvedRef> unresolved;
  };
  const Case cases[] = {
      {"a uid the target has, of the same type, is kept",
       R"({"panels":[{"datasource":{"type":"influxdb","uid":"shared-1"}}]})", "", 1, 0, {}},
      {"a recorded source found by name and type on the target is rewritten, at every depth",
       R"({"panels":[{"panels":[{"targets":[{"datasource":{"uid":"prom-a","type":"prometheus"},"expr":"up"}]}]}],)"
       R"("templating":{"list":[{"datasource":{"type":"prometheus","uid":"prom-a"}}]},)"
       R"("annotations":{"list":[{"datasource":{"type":"prometheus","uid":"prom-a"}}]}})",
       R"({"annotations":{"list":[{"datasource":{"type":"prometheus","uid":"prom-b"}}]},)"
       R"("panels":[{"panels":[{"targets":[{"datasource":{"type":"prometheus","uid":"prom-b"},"expr":"up"}]}]}],)"
       R"("templating":{"list":[{"datasource":{"type":"prometheus","uid":"prom-b"}}]}})",
       0, 3, {}},
      {"a source the target lacks by name is named, not guessed",
       R"({"panels":[{"datasource":{"type":"loki","uid":"old-loki"}},{"datasource":{"type":"loki","uid":"old-loki"}}]})",
       "", 0, 0, {{"Loki", "loki", "old-loki"}}},
      {"a uid the target has with another type, and a uid no list knows",
       R"({"panels":[{"datasource":{"type":"postgres","uid":"clash"}},{"datasource":{"type":"tempo","uid":"gone"}}]})",
       "", 0, 0, {{"", "postgres", "clash"}, {"", "tempo", "gone"}}},
      {"built-in and variable references are never touched",
       R"({"panels":[{"datasource":{"type":"datasource","uid":"-- Grafana --"}},)"
       R"({"datasource":{"type":"datasource","uid":"-- Mixed --"}},{"datasource":{"uid":"-- Dashboard --"}},)"
       R"({"datasource":{"type":"grafana","uid":"grafana"}},{"datasource":{"type":"__expr__","uid":"__expr__"}},)"
       R"({"datasource":{"type":"prometheus","uid":"${DS_PROM}"}},{"datasource":{"uid":"$ds"}}]})",
       "", 0, 0, {}},
      {"a schema-v2 query names its source by datasource.name beside its group",
       R"({"elements":{"p":{"kind":"Panel","spec":{"data":{"spec":{"queries":[{"spec":{"query":)"
       R"({"kind":"DataQuery","group":"prometheus","datasource":{"name":"prom-a"},"spec":{"expr":"up"}}}}]}}}}}})",
       R"({"elements":{"p":{"kind":"Panel","spec":{"data":{"spec":{"queries":[{"spec":{"query":)"
       R"({"datasource":{"name":"prom-b"},"group":"prometheus","kind":"DataQuery","spec":{"expr":"up"}}}}]}}}}}})",
       0, 1, {}},
      {"a string reference and an object without uid are no references",
       R"({"panels":[{"datasource":"Prometheus"},{"datasource":{"type":"prometheus"}}]})", "", 0, 0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Result<json::Document> d = json::Document::Read(c.document);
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
    EXPECT_EQ(checked.rewritten, c.rewritten);
    EXPECT_EQ(checked.unresolved, c.unresolved);
  }
}

}  // namespace
