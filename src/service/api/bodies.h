// The request bodies the api layer writes from the configuration and the
// manifest (the records' own bodies, folder, data source and API key, are
// written by conf::WriteFolder, conf::WriteDatasource and conf::WriteApiKey).
// Defined in bodies.cpp.
#pragma once

#include <string>

#include "conf/config.h"

namespace service::api {

// The service account that stands for an API key on a server without keys:
// the key's name and role, enabled.
std::string serviceAccountBody(const conf::ApiKey& key);
// Its token: the key's name, and secondsToLive when the key expires.
std::string serviceAccountTokenBody(const conf::ApiKey& key);
// A folder created with its uid, below `parentUid` (left out when empty).
std::string folderWithUidBody(const std::string& uid, const std::string& title,
                              const std::string& parentUid);

}  // namespace service::api
