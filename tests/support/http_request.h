// The fake server's side of HTTP/1.1 requests: what a request recorded for a
// test holds, and the parser that cuts requests out of a connection's bytes.
// Hand-written on purpose: the fake must accept and record whatever a client
// sends, and answer in ways no library would.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // the raw request target: "/api/search?page=2"
  HeaderList headers;  // as received, in order
  std::string body;    // decoded when it came chunked
  std::string raw;     // the request's bytes as received: head and body
  // When the fake server had the whole request, and when its answer began
  // to go out (or, without one, when the connection was done with it): the
  // time the request was under way on the server's side. A handler sees
  // `answered` unset.
  std::chrono::steady_clock::time_point received;
  std::chrono::steady_clock::time_point answered;

  // The value of the first header with this name (case-insensitive), or "".
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// True when a header of this name (case-insensitive) is in the list.
bool HasHeader(const HeaderList& headers, std::string_view name);

// The value of `s`, all digits of `base` (10 or 16), or nothing for an empty
// text, another byte, or more than 15 digits.
std::optional<std::size_t> ParseSize(std::string_view s, int base);

enum class ParseOutcome { Incomplete, Complete, Malformed };

struct ParsedRequest {
  ParseOutcome outcome = ParseOutcome::Incomplete;
  RecordedRequest request;   // when Complete
  std::size_t consumed = 0;  // bytes of `in` that the request took
  bool keepAlive = true;     // the client keeps the connection open after it
};

// Parses the first request of `in`: head, then a body by Content-Length or
// chunked. Incomplete until all of it has arrived; Malformed for a broken
// request line, header line, length or chunk size, or a head over 1 MiB.
ParsedRequest ParseRequest(std::string_view in);

}  // namespace testing_support
