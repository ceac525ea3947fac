// GET /api/search: folders first, then dashboards, each by lower-cased title;
// limit (default 1000, at most 5000) and 1-based page.
#include <algorithm>

#include "platform/text.h"

#include "formats.h"
#include "go_json.h"
#include "grafana.h"

namespace standin {

namespace {

// Turns a request's parameters into a Filters, wraps the state's folder and dashboard records in
// Hit values, keeps those that Matches accepts, sorts them and writes one page through WriteHit.
// The hits point into the state's own records, so the state must not change until the answer is
// written. Paging comes last, so a page is a slice of the whole filtered and ordered result. The
// limit is checked before the scan, so a refused request does no matching.
constexpr std::int64_t kMaxLimit = 5000;

// One of the two record pointers is set and folder tells which; Matches and WriteHit dereference
// that one without a null check, so the flag and the pointer must be set together.
struct Hit {
  bool folder = false;
  std::string lowerTitle;
  const FolderRec* folderRec = nullptr;        // for a folder hit
  const DashboardRec* dashboardRec = nullptr;  // for a dashboard hit
  std::int64_t id = 0;
};

// An empty string or list means no restriction. The conditions that are set must hold together.
struct Filters {
  std::string query;  // lower-cased
  std::string type;
  std::vector<std::string> tags;
  std::vector<std::string> folderUids;
  std::vector<std::string> dashboardUids;
  bool starred = false;
};

// Appends to out, so a parameter given twice adds to its first value. Empty parts are dropped:
// "a,,b" gives a and b, and an empty value adds nothing.
void SplitInto(std::vector<std::string>& out, std::string_view value) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view part = value.substr(0, comma);
    if (!part.empty()) out.emplace_back(part);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
}

bool Contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool Matches(const Filters& f, const Hit& h) {
  if (f.starred) return false;  // nothing is starred here
  if (!f.query.empty() && h.lowerTitle.find(f.query) == std::string::npos) return false;
  if (!f.type.empty() && f.type != (h.folder ? "dash-folder" : "dash-db")) return false;
  const std::string& uid = h.folder ? h.folderRec->uid : h.dashboardRec->uid;
  if (!f.dashboardUids.empty() && !Contains(f.dashboardUids, uid)) return false;
  // The listed uids are alternatives, and "general" stands for the empty folderUid of a root-level
  // dashboard. Folder hits drop out as soon as this filter is set, even when they have a parent.
  if (!f.folderUids.empty()) {
    if (h.folder) return false;
    const std::string& fu = h.dashboardRec->folderUid;
    if (!Contains(f.folderUids, fu) && !(fu.empty() && Contains(f.folderUids, "general")))
      return false;
  }
  // Tags add up: with tag=a&tag=b a dashboard tagged a alone is rejected. Folders carry no tags,
  // so they drop out.
  if (!f.tags.empty()) {
    if (h.folder) return false;
    for (const std::string& tag : f.tags) {
      if (!Contains(h.dashboardRec->tags, tag)) return false;
    }
  }
  return true;
}

void WriteHit(json::Writer& w, const GrafanaState& st, const Hit& h) {
  w.beginObject();
  if (h.folder) {
    const FolderRec& f = *h.folderRec;
    w.key("id").integer(f.id).key("uid").string(f.uid).key("title").string(f.title);
    w.key("uri").string("db/" + f.slug).key("url").string(FolderUrl(f)).key("slug").string(f.slug);
    w.key("type")
        .string("dash-folder")
        .key("tags")
        .beginArray()
        .endArray()
        .key("isStarred")
        .boolean(false);
    // 12.x folder hits name their parent as dashboard hits name their folder.
    const FolderRec* parent =
        st.options.generation.since(12, 0) ? FindFolder(st, f.parentUid) : nullptr;
    if (parent != nullptr) {
      w.key("folderId")
          .integer(parent->id)
          .key("folderUid")
          .string(parent->uid)
          .key("folderTitle")
          .string(parent->title);
      w.key("folderUrl").string(FolderUrl(*parent));
    }
  } else {
    const DashboardRec& d = *h.dashboardRec;
    w.key("id").integer(d.id).key("uid").string(d.uid).key("title").string(d.title);
    w.key("uri")
        .string("db/" + d.slug)
        .key("url")
        .string(DashboardUrl(d.uid, d.slug))
        .key("slug")
        .string(d.slug);
    w.key("type").string("dash-db").key("tags").beginArray();
    for (const std::string& tag : d.tags) w.string(tag);
    w.endArray().key("isStarred").boolean(false);
    // Root-level dashboards carry no folder members at all.
    if (const FolderRec* f = d.folderUid.empty() ? nullptr : FindFolder(st, d.folderUid)) {
      w.key("folderId")
          .integer(f->id)
          .key("folderUid")
          .string(f->uid)
          .key("folderTitle")
          .string(f->title);
      w.key("folderUrl").string(FolderUrl(*f));
    }
  }
  w.key("sortMeta").integer(0).endObject();
}

}  // namespace

Answer SearchHandler(const GrafanaState& st, const Request& req) {
  Filters f;
  std::int64_t limit = 0;
  std::int64_t page = 0;
  for (const auto& [key, value] : req.params) {
    if (key == "limit") {
      // Text that does not parse becomes 0, which is replaced by the default further down instead
      // of being refused.
      if (!ParseInt64(value, limit)) limit = 0;
    } else if (key == "page") {
      if (!ParseInt64(value, page)) page = 0;
    } else if (key == "query") {
      f.query = text::LowerAscii(value);
    } else if (key == "type") {
      f.type = value;
    } else if (key == "tag") {
      f.tags.push_back(value);
    } else if (key == "folderUIDs") {
      SplitInto(f.folderUids, value);
    } else if (key == "dashboardUIDs" || key == "dashboardUID") {
      SplitInto(f.dashboardUids, value);
    } else if (key == "starred") {
      f.starred = value == "true";
    }
  }
  // 5000 passes and 5001 is refused. This runs before the default is filled in, so it judges what
  // the caller sent.
  if (limit > kMaxLimit) {
    return JsonAnswer(
        422,
        MessageBody(
            "Limit is above maximum allowed (5000), use page parameter to access hits beyond limit"));
  }
  if (limit < 1) limit = st.options.maxHits;
  if (page < 1) page = 1;

  std::vector<Hit> hits;
  hits.reserve(st.folders.size() + st.dashboards.size());
  for (const auto& [uid, folder] : st.folders) {
    Hit h;
    h.folder = true;
    h.lowerTitle = text::LowerAscii(folder.title);
    h.folderRec = &folder;
    h.id = folder.id;
    if (Matches(f, h)) hits.push_back(std::move(h));
  }
  for (const auto& [uid, dash] : st.dashboards) {
    Hit h;
    h.lowerTitle = text::LowerAscii(dash.title);
    h.dashboardRec = &dash;
    h.id = dash.id;
    if (Matches(f, h)) hits.push_back(std::move(h));
  }
  // std::sort keeps no order among equals, so the id settles titles that differ only in case or
  // not at all. Without it, successive pages could repeat or skip a hit.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.folder != b.folder) return a.folder;
    if (a.lowerTitle != b.lowerTitle) return a.lowerTitle < b.lowerTitle;
    return a.id < b.id;
  });

  json::Writer w;
  w.beginArray();
  const auto total = static_cast<std::int64_t>(hits.size());
  // The comparison catches huge page numbers before the multiplication could overflow. With 5 hits
  // and a limit of 2, page 3 gives first 4 and last 5, so one hit; page 9 has 8 > 3, so first is 5
  // and the array comes out empty.
  const std::int64_t first =
      (page - 1) > total / limit + 1 ? total : std::min(total, (page - 1) * limit);
  const std::int64_t last = std::min(total, first + limit);
  for (std::int64_t i = first; i < last; ++i) WriteHit(w, st, hits[static_cast<std::size_t>(i)]);
  w.endArray();
  return JsonAnswer(200, w.take());
}

}  // namespace standin
