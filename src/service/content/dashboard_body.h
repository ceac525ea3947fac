// The rules for a dashboard's body: what a file or a request holds of a
// dashboard, written from its document. Pure functions, a document in and
// bytes out; they reach no server. Defined in dashboard_body.cpp.
//
// A dashboard's id and version belong to the server it came from: an id
// would name another dashboard elsewhere, a version would make a save fail
// as changed by someone else, and both would make the same dashboard give
// other bytes on another server or after an empty save. Every body that
// carries the whole dashboard leaves them out.
#pragma once

#include <string>
#include <vector>

#include "platform/json_document.h"

namespace service {

// The backup file of a dashboard: the object `dashboard` of `answer`, less
// id and version, members in byte order.
std::string backupDashboardFile(const json::Document& answer, json::DocumentRef dashboard);
// The same with `uid` as the uid member, in its place in the order whether
// the object had one or not: a dashboard whose uid is kept beside it (the
// App Platform's object name) gives the bytes its classic answer gives.
std::string backupDashboardFile(const json::Document& document, json::DocumentRef dashboard,
                                const std::string& uid);

// The import body of one dashboard file: the file's title, panels,
// templating, tags, timezone, schemaVersion, refresh and time (null where
// missing), the folder uid, "import dashboard" and the overwrite choice.
// The document's root is an object, or null for a file without members.
std::string generateDashboardParams(const json::Document& content, const std::string& folderUid,
                                    bool overwrite);
// The members of a dashboard file that generateDashboardParams leaves out
// and generateWholeDashboardParams keeps (all but the eight, id and
// version), in byte order.
std::vector<std::string> membersLeftOut(const json::Document& content);
// The same with the whole file object less its id and version members
// (dashboard_keep_all): uid, annotations, links and the rest are kept.
std::string generateWholeDashboardParams(const json::Document& content,
                                         const std::string& folderUid, bool overwrite);

// The restore body of a backed-up dashboard (the document's root, an
// object): the whole object less id and version with `uid` as its uid,
// `folderUid`, "restore from backup" and the overwrite choice.
std::string restoreDashboardParams(const json::Document& dashboard, const std::string& uid,
                                   const std::string& folderUid, bool overwrite);

}  // namespace service
