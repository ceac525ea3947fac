#include "service/backup/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

// The manifest of a server that lists `datasources`, with nothing else.
std::string ManifestOf(const std::string& datasources) {
  service::Manifest manifest;
  manifest.Time = "2026-01-31T23:59:59Z";
  platform::Result<json::Document> read = json::Document::Read(datasources);
  EXPECT_TRUE(read.ok()) << datasources;
  manifest.Datasources = std::move(read.value);
  return service::writeManifest(manifest);
}

TEST(ManifestWrite, DatasourcesWithoutTheirSecrets) {
  static const struct {
    const char* listed;
    const char* kept;  // the "datasources" member as written
  } cases[] = {
      // Members in byte order, the later of two equal names; the password
      // members and secureJsonData dropped.
      {R"([{"name":"a","password":"p","basicAuthPassword":"b","secureJsonData":{"x":"s"},"id":1,"name":"b"}])",
       R"([{"id":1,"name":"b"}])"},
      // secureJsonFields keeps its true/false entries; each name it holds
      // is dropped at the top and from jsonData.
      {R"([{"secureJsonFields":{"token":true,"other":"x"},"token":"t","other":1,"jsonData":{"token":"t","password":"p","keep":1.50}}])",
       R"([{"jsonData":{"keep":1.5},"secureJsonFields":{"token":true}}])"},
      // A secureJsonFields that is no object is kept as an empty one; one
      // that names itself or jsonData drops them.
      {R"([{"secureJsonFields":"x","jsonData":[1]}])",
       R"([{"jsonData":[1],"secureJsonFields":{}}])"},
      {R"([{"secureJsonFields":{"secureJsonFields":true,"jsonData":false},"jsonData":{},"id":2}])",
       R"([{"id":2}])"},
      // Sorted by uid, then by name; entries that are no objects as they are.
      {R"([{"uid":"b"},null,{"uid":"a","name":"z"},{"uid":"a","name":"y"},7])",
       R"([null,7,{"name":"y","uid":"a"},{"name":"z","uid":"a"},{"uid":"b"}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        ManifestOf(c.listed),
        std::string(R"({"dashboards":[],"datasources":)") + c.kept +
            R"(,"folders":[],"format":"dashferry-backup/1","serverVersion":"","time":"2026-01-31T23:59:59Z"})")
        << c.listed;
  }
}

TEST(ManifestWrite, FoldersAndDashboardsSortedByUid) {
  service::Manifest manifest;
  manifest.Folders = {{"f2", "Two", "f1", {{0, 0, "Viewer", 1}, {7, 0, "", 4}}},
                      {"f1", "One", "", {}}};
  manifest.Dashboards = {{"d2", "B", "f2", 3, "Two/B__d2.json"},
                         {"d1", "A", "", 1, "General/A.json"}};
  EXPECT_EQ(
      service::writeManifest(manifest),
      R"({"dashboards":[{"file":"General/A.json","folderUid":"","title":"A","uid":"d1","version":1},)"
      R"({"file":"Two/B__d2.json","folderUid":"f2","title":"B","uid":"d2","version":3}],"datasources":[],)"
      R"("folders":[{"parentUid":"","permissions":[],"title":"One","uid":"f1"},)"
      R"({"parentUid":"f1","permissions":[{"permission":1,"role":"Viewer"},{"permission":4,"userId":7}],"title":"Two","uid":"f2"}],)"
      R"("format":"dashferry-backup/1","serverVersion":"","time":""})");
}

// Dashboards read through the App Platform carry their schema and
// apiVersion; the format says /2 only when a v2 file is in the backup, and
// the reader takes both formats and gives the members back.
TEST(ManifestWrite, SchemaMembersAndTheFormatOfABackupWithV2Files) {
  const struct {
    const char* schema;
    const char* apiVersion;
    const char* format;
  } cases[] = {
      {"v1", "dashboard.grafana.app/v1", "dashferry-backup/1"},
      {"v2", "dashboard.grafana.app/v2", "dashferry-backup/2"},
  };
  for (const auto& c : cases) {
    service::Manifest manifest;
    manifest.Dashboards = {{"d2", "B", "f2", 3, "Two/B__d2.json", c.schema, c.apiVersion},
                           {"d1", "A", "", 1, "General/A.json"}};
    const std::string text = service::writeManifest(manifest);
    EXPECT_EQ(
        text,
        std::string(
            R"({"dashboards":[{"file":"General/A.json","folderUid":"","title":"A","uid":"d1","version":1},)"
            R"({"apiVersion":")") +
            c.apiVersion + R"(","file":"Two/B__d2.json","folderUid":"f2","schema":")" + c.schema +
            R"(","title":"B","uid":"d2","version":3}],"datasources":[],"folders":[],"format":")" +
            c.format + R"(","serverVersion":"","time":""})");
    const platform::Result<service::Manifest> read = service::readManifest(text);
    ASSERT_TRUE(read.ok()) << read.error;
    ASSERT_EQ(read.value.Dashboards.size(), 2u);
    EXPECT_EQ(read.value.Dashboards[0].Schema, "");
    EXPECT_EQ(read.value.Dashboards[1].Schema, c.schema);
    EXPECT_EQ(read.value.Dashboards[1].ApiVersion, c.apiVersion);
  }
  EXPECT_EQ(service::readManifest(R"({"format":"dashferry-backup/3"})").error,
            R"(no "format":"dashferry-backup/1" member)");
}

// A large manifest goes out in pieces, none of them the whole text, and
// the pieces make the text written at once, with and without dashboards.
TEST(ManifestWrite, PiecesMakeTheWholeText) {
  for (const int count : {0, 1, 256, 257, 1000}) {
    service::Manifest manifest;
    manifest.Time = "2026-01-31T23:59:59Z";
    manifest.Alerting.emplace().Policies = "alerting/policies.json";
    for (int i = 0; i < count; ++i) {
      const std::string uid = "d" + std::to_string(i);
      manifest.Dashboards.push_back({uid, "T" + uid, "f", i, "F/T__" + uid + ".json"});
    }
    std::string joined;
    std::size_t largest = 0;
    service::writeManifest(manifest, [&](std::string_view piece) {
      joined.append(piece);
      largest = std::max(largest, piece.size());
    });
    const std::string whole = service::writeManifest(manifest);
    EXPECT_EQ(joined, whole) << count << " dashboards";
    const platform::Result<service::Manifest> read = service::readManifest(whole);
    ASSERT_TRUE(read.ok()) << count << " dashboards: " << read.error;
    EXPECT_EQ(read.value.Dashboards.size(), static_cast<std::size_t>(count));
    if (count == 1000) {
      EXPECT_LT(largest, whole.size() / 3) << "the text was held whole";
    }
  }
}

}  // namespace
