// Requests and answers as the stand-in servers' handlers see them. The
// server glue (server.cpp) fills a Request from what cpp-httplib read and
// sends the Answer back; the handlers never see the library.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

struct Request {
  std::string method;
  std::string target;  // as received, for the request log
  std::string path;    // percent-decoded path of the target
  // The query's pairs, decoded ("+" as space); of one name in the order sent.
  std::vector<std::pair<std::string, std::string>> params;
  std::string authorization;  // the Authorization header, empty when absent
  // The X-Grafana-Org-Id header; hasOrgId tells it was sent.
  bool hasOrgId = false;
  std::string orgId;
  std::string disableProvenance;  // the X-Disable-Provenance header, empty when absent
  std::string body;
};

struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra ones, e.g. Location
  std::string body;
  // Pre-rendered bytes shared between answers; used instead of `body` when set.
  std::shared_ptr<const std::string> sharedBody;

  std::string_view bodyView() const {
    return sharedBody ? std::string_view(*sharedBody) : std::string_view(body);
  }
};

// An answer of `status` with the JSON text `body`, its \b and \f escapes
// written as Go writes them.
[[nodiscard]] Answer JsonAnswer(int status, std::string body);

}  // namespace standin
