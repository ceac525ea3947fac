// The request bodies the api layer writes from the configuration and the
// manifest. Defined in bodies.cpp.
#pragma once

#include <string>

#include "conf/config.h"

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

}  // namespace service::api
