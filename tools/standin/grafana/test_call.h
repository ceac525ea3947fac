// Calling the stand-in Grafana's handler in unit tests, as the server glue
// would with a request it read.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "grafana.h"
#include "platform/text.h"

namespace standin {

// A request with Basic admin:admin unless `authorization` says otherwise; the
// query's pairs need no decoding here.
inline Answer Call(GrafanaState& st, std::string method, const std::string& path,
                   std::string body = {},
                   std::string authorization = "Basic " + text::Base64("admin:admin")) {
  Request req;
  req.method = std::move(method);
  const std::size_t q = path.find('?');
  req.path = path.substr(0, q);
  for (std::string_view query = q == std::string::npos ? "" : std::string_view(path).substr(q + 1);
       !query.empty();) {
    const std::string_view pair = query.substr(0, query.find('&'));
    const std::size_t eq = pair.find('=');
    req.params.emplace_back(pair.substr(0, eq),
                            eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
  }
  req.authorization = std::move(authorization);
  req.body = std::move(body);
  return HandleGrafana(st, req);
}

}  // namespace standin
