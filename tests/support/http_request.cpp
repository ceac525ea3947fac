// The request parser of the fake server.
#include "support/http_request.h"

#include "platform/text.h"

namespace testing_support {
namespace {

// Compares whole comma-separated elements, so "gzip, Chunked" contains "chunked" while "xchunked"
// does not. An empty list contains nothing, which lets callers pass the value of an absent header.
bool ContainsTokenNoCase(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (text::EqualFoldAscii(text::TrimSpaces(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Decodes a chunked body starting at `from`; sets `end` past the last CRLF.
ParseOutcome ParseChunked(std::string_view in, std::size_t from, std::string& body,
                          std::size_t& end) {
  // Nothing carries over between calls. When the outcome is not Complete, `body` may already hold
  // the earlier chunks, so a retry must start over with an empty one, as ParseRequest does.
  std::size_t pos = from;
  for (;;) {  // each round consumes at least one line, so this ends
    const auto lineEnd = in.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) return ParseOutcome::Incomplete;
    std::string_view sizeText = in.substr(pos, lineEnd - pos);
    // A chunk extension is dropped before the size is read: "1A;name=x" gives 1A, which is 26
    // bytes.
    sizeText = text::TrimSpaces(sizeText.substr(0, sizeText.find(';')));
    const auto size = ParseSize(sizeText, 16);
    if (!size) return ParseOutcome::Malformed;
    pos = lineEnd + 2;
    if (*size == 0) {
      // Trailers until an empty line.
      for (;;) {
        const auto trailerEnd = in.find("\r\n", pos);
        if (trailerEnd == std::string_view::npos) return ParseOutcome::Incomplete;
        // An empty line directly at `pos` ends the trailers; any trailer before it is skipped and
        // never reaches the headers.
        const bool last = trailerEnd == pos;
        pos = trailerEnd + 2;
        if (last) {
          end = pos;
          return ParseOutcome::Complete;
        }
      }
    }
    // The 2 is the CRLF after the data. For "5\r\nhello\r\n" `pos` is 3 here, so 10 bytes must be
    // present, and the next size line starts at 10.
    if (in.size() < pos + *size + 2) return ParseOutcome::Incomplete;
    body.append(in.substr(pos, *size));
    pos += *size + 2;
  }
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (text::EqualFoldAscii(key, name)) return value;
  }
  // An absent header looks the same as an empty one here. ParseRequest therefore asks hasHeader
  // before reading Content-Length, so that an empty length is malformed and not taken as no body.
  return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const { return HasHeader(headers, name); }

bool HasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::EqualFoldAscii(key, name)) return true;
  }
  return false;
}

std::optional<std::size_t> ParseSize(std::string_view s, int base) {
  // Fifteen digits stay below 2^60 even in base 16, so the multiplication below cannot overflow a
  // 64-bit size.
  if (s.empty() || s.size() > 15) return std::nullopt;
  std::size_t value = 0;
  for (char c : s) {
    const int digit = text::HexValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::size_t>(base) + static_cast<std::size_t>(digit);
  }
  return value;
}

ParsedRequest ParseRequest(std::string_view in) {
  ParsedRequest parsed;
  const auto headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    if (in.size() > (1u << 20)) parsed.outcome = ParseOutcome::Malformed;
    return parsed;
  }
  // Keeps the CRLF of the last head line, so every line in `head` ends in one and the searches
  // below always find it. Without headers, `head` is empty after the request line and the loop
  // does not run.
  std::string_view head = in.substr(0, headEnd + 2);
  const auto firstEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, firstEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = requestLine.rfind(' ');
  // The target lies between the first and the last space and may hold spaces itself; a line with a
  // single space has no version and is refused.
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    parsed.outcome = ParseOutcome::Malformed;
    return parsed;
  }
  RecordedRequest& request = parsed.request;
  request.method.assign(requestLine.substr(0, sp1));
  request.target.assign(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = requestLine.substr(sp2 + 1);

  head.remove_prefix(firstEnd + 2);
  while (!head.empty()) {
    const auto lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      parsed.outcome = ParseOutcome::Malformed;
      return parsed;
    }
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(text::TrimSpaces(line.substr(colon + 1))));
  }

  std::size_t end = headEnd + 4;
  if (ContainsTokenNoCase(request.header("Transfer-Encoding"), "chunked")) {
    // `end` is both start and result: ParseChunked takes the start by value, so writing the result
    // cannot disturb it.
    const auto outcome = ParseChunked(in, end, request.body, end);
    if (outcome != ParseOutcome::Complete) {
      parsed.outcome = outcome;
      return parsed;
    }
  } else if (request.hasHeader("Content-Length")) {
    const auto length = ParseSize(text::TrimSpaces(request.header("Content-Length")), 10);
    if (!length) {
      parsed.outcome = ParseOutcome::Malformed;
      return parsed;
    }
    // The outcome is still Incomplete here; the caller tries again with more bytes.
    if (in.size() < end + *length) return parsed;
    request.body.assign(in.substr(end, *length));
    end += *length;
  }

  const std::string connection = request.header("Connection");
  parsed.keepAlive = version == "HTTP/1.0" ? ContainsTokenNoCase(connection, "keep-alive")
                                           : !ContainsTokenNoCase(connection, "close");
  // `raw` keeps the chunk framing that `body` has lost. Bytes past `end` belong to the next
  // request and are left out of `consumed`.
  request.raw.assign(in.substr(0, end));
  parsed.consumed = end;
  parsed.outcome = ParseOutcome::Complete;
  return parsed;
}

}  // namespace testing_support
