// The request bodies the api layer writes from the configuration and the
// manifest. Defined in bodies.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "conf/config.h"
#include "platform/json_view.h"

namespace service::api {

// The bodies of the configuration's records, members in declared order: a
// folder (parentUid when the record has one; the import's own flags never),
// a data source (jsonData with defaultDatabase first, then its other
// members in name order) and an API key.
std::string folderBody(const conf::Folder& folder);
std::string datasourceBody(const conf::Datasource& datasource);
std::string apiKeyBody(const conf::ApiKey& key);

// The service account that stands for an API key on a server without keys:
// the key's name and role, enabled.
std::string serviceAccountBody(const conf::ApiKey& key);
// Its token: the key's name, and secondsToLive when the key expires.
std::string serviceAccountTokenBody(const conf::ApiKey& key);
// A folder created with its uid, below `parentUid` (left out when empty).
std::string folderWithUidBody(const std::string& uid, const std::string& title,
                              const std::string& parentUid);

// A data source as a backup recorded it (`recorded`, an object), created
// again: of uid, name, type, url, access, database, user, basicAuth,
// basicAuthUser, isDefault, jsonData and withCredentials those it holds,
// in that order, then `secure` as secureJsonData when not empty.
std::string recordedDatasourceBody(const json::View& recorded,
                                   const std::map<std::string, std::string>& secure);

// A library panel created with its uid (POST), and the change of one that
// exists (PATCH, in the server's current `version`); `model` is the panel.
std::string libraryPanelBody(const std::string& uid, const std::string& folderUid,
                             const std::string& name, const json::View& model, std::int64_t kind);
std::string libraryPanelUpdateBody(const std::string& folderUid, const std::string& name,
                                   const json::View& model, std::int64_t kind,
                                   std::int64_t version);

}  // namespace service::api
