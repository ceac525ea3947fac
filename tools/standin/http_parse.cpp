/*
 * Reads HTTP/1.x requests step by step from a buffer that may grow between calls. AdvanceReader
 * drives a state machine whose stage, remaining byte count and partial request live in the
 * RequestReader. ParseHead handles the whole head at once when its blank line has arrived; a body
 * then follows by fixed length, or by repeated chunk size, data and line end, closed by trailers.
 * Input not yet complete leaves pos where it is, so after NeedMore the caller adds bytes and calls
 * again. Ready puts the stage back to Head, and the next complete head overwrites the request.
 * Nothing resets the reader after Bad.
 */
#include <charconv>

#include "http.h"
#include "text_util.h"

namespace standin {

namespace {

constexpr std::size_t kMaxHead = 1 << 20;  // Go's default MaxHeaderBytes
// Applies while a chunk size line has no line end yet; beyond this many waiting bytes the request
// is refused.
constexpr std::size_t kMaxChunkLine = 4096;

ReadResult Bad(int status, std::string detail = {}) { return ReadResult{ReadStep::Bad, status, std::move(detail)}; }

// Bytes from 0x80 up match neither the ranges nor the list, so names and methods are ASCII only.
bool IsTokenChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// One line from `pos` without its CRLF (or bare LF); false when no line end yet.
bool TakeLine(const std::string& buf, std::size_t& pos, std::string_view& line) {
  // When this finds no line end, pos and line stay untouched and the caller can retry with more
  // input. On success line is a view into buf, valid only until buf changes.
  const std::size_t nl = buf.find('\n', pos);
  if (nl == std::string::npos) return false;
  std::size_t end = nl;
  if (end > pos && buf[end - 1] == '\r') --end;
  line = std::string_view(buf).substr(pos, end - pos);
  pos = nl + 1;
  return true;
}

// Flags are only ever set here, so several Connection headers add up and both flags can be true at
// once.
void ReadConnectionTokens(std::string_view value, Request& req) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view token = TrimSpace(value.substr(0, comma));
    if (EqualFoldAscii(token, "close")) req.wantsClose = true;
    if (EqualFoldAscii(token, "keep-alive")) req.keepAliveToken = true;
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
}

// NeedMore has two meanings here: with the stage still at Head the head is incomplete and pos has
// not moved; with another stage the head was taken and a body is due. AdvanceReader tells them
// apart by the stage.
ReadResult ParseHead(RequestReader& r, const std::string& buf, std::size_t& pos, std::size_t maxBody) {
  // Find the blank line that ends the head before parsing anything.
  std::size_t scan = pos;
  std::size_t headEnd = std::string::npos;
  for (int guard = 0; guard < 100000; ++guard) {
    const std::size_t nl = buf.find('\n', scan);
    if (nl == std::string::npos) break;
    const bool blank = nl == scan || (nl == scan + 1 && buf[scan] == '\r');
    scan = nl + 1;
    // A blank line at the very start spans one byte (LF) or two (CRLF), so more than two bytes
    // means that some text came before it. A leading blank line is refused just below.
    if (blank && scan - pos > 2) {
      headEnd = scan;
      break;
    }
    if (blank) return Bad(400, "malformed HTTP request");
  }
  if (headEnd == std::string::npos) {
    if (buf.size() - pos > kMaxHead) return Bad(431);
    return ReadResult{};
  }
  if (headEnd - pos > kMaxHead) return Bad(431);

  Request& req = r.request;
  req = Request{};
  std::size_t at = pos;
  std::string_view line;
  TakeLine(buf, at, line);

  const std::size_t sp1 = line.find(' ');
  // If the first space is missing, its npos is passed on, so the single check below covers both.
  // Exactly two spaces are accepted in the request line.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return Bad(400, "malformed HTTP request");
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method)) return Bad(400, "invalid method");
  // The shape is checked before the major version, so "HTTP/x.1" gives 400 while a well-formed
  // "HTTP/2.0" reaches the 505 below.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
      version[5] > '9' || version[7] < '0' || version[7] > '9') {
    return Bad(400, "malformed HTTP version");
  }
  if (version[5] != '1') return Bad(505, "unsupported protocol version");
  req.method.assign(method);
  req.target.assign(target);
  req.versionMinor = version[7] - '0';
  // HTTP/1.0 closes by default. A keep-alive token can undo this, but only after the loop, when
  // all headers have been seen.
  req.wantsClose = req.versionMinor == 0;

  bool haveLength = false;
  std::size_t length = 0;
  bool chunked = false;
  std::string expect;
  while (TakeLine(buf, at, line) && !line.empty()) {
    // A line that starts with a blank would continue the previous header; such folding is refused.
    if (line.front() == ' ' || line.front() == '\t') return Bad(400, "malformed MIME header line");
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Bad(400, "malformed MIME header line");
    const std::string_view name = line.substr(0, colon);
    // This also refuses an empty name and a blank before the colon, as in "Host : x".
    if (!IsToken(name)) return Bad(400, "malformed MIME header line");
    const std::string_view value = TrimSpace(line.substr(colon + 1));
    if (EqualFoldAscii(name, "content-length")) {
      std::size_t n = 0;
      const auto res = std::from_chars(value.data(), value.data() + value.size(), n);
      // Eighteen decimal digits always fit in 64 bits. The end pointer check refuses trailing text
      // such as "12x", and from_chars accepts no sign for an unsigned type.
      if (value.empty() || value.size() > 18 || res.ec != std::errc() || res.ptr != value.data() + value.size()) {
        return Bad(400, "bad Content-Length");
      }
      if (haveLength && n != length) return Bad(400, "bad Content-Length");
      haveLength = true;
      length = n;
    } else if (EqualFoldAscii(name, "transfer-encoding")) {
      if (!EqualFoldAscii(value, "chunked")) return Bad(501, "unsupported transfer encoding");
      chunked = true;
    } else if (EqualFoldAscii(name, "host")) {
      if (req.hasHost) return Bad(400, "too many Host headers");
      req.hasHost = true;
    } else if (EqualFoldAscii(name, "connection")) {
      ReadConnectionTokens(value, req);
    } else if (EqualFoldAscii(name, "authorization")) {
      req.authorization.assign(value);
    } else if (EqualFoldAscii(name, "content-type")) {
      req.contentType.assign(value);
    } else if (EqualFoldAscii(name, "expect")) {
      expect.assign(value);
    }
  }
  if (req.versionMinor == 0 && req.keepAliveToken) req.wantsClose = false;
  if (req.versionMinor == 1 && !req.hasHost) return Bad(400, "missing required Host header");

  // Absolute-form targets ("http://host/path") are reduced to the path.
  std::string_view t = target;
  if (t.substr(0, 7) == "http://" || t.substr(0, 8) == "https://") {
    const std::size_t slash = t.find('/', t.find("//") + 2);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  if (t.empty() || (t.front() != '/' && t != "*")) return Bad(400, "malformed request URI");
  const std::size_t q = t.find('?');
  // The query is cut off before decoding, so an encoded question mark stays part of the path.
  auto path = PercentDecode(t.substr(0, q), false);
  if (!path) return Bad(400, "malformed request URI");
  req.path = std::move(*path);
  if (q != std::string_view::npos) req.query.assign(t.substr(q + 1));

  r.expectContinue = false;
  r.continueSent = false;
  if (!expect.empty()) {
    if (!EqualFoldAscii(expect, "100-continue")) return Bad(417);
    r.expectContinue = req.versionMinor == 1;
  }

  // From here the head counts as consumed; every earlier return leaves pos at its start.
  pos = headEnd;
  if (chunked) {
    r.stage = RequestReader::Stage::ChunkSize;
  } else if (haveLength && length > 0) {
    if (length > maxBody) return Bad(413);
    r.stage = RequestReader::Stage::FixedBody;
    r.remaining = length;
  } else {
    r.stage = RequestReader::Stage::Head;
    return ReadResult{ReadStep::Ready, 0, {}};
  }
  return ReadResult{};
}

}  // namespace

// A stage other than Head means a body is still due. This only reports: the caller has to set
// continueSent after sending, or the answer stays true until the body is complete.
bool WantsContinue(const RequestReader& reader) {
  return reader.expectContinue && !reader.continueSent && reader.stage != RequestReader::Stage::Head;
}

ReadResult AdvanceReader(RequestReader& r, const std::string& buf, std::size_t& pos, std::size_t maxBody) {
  // Each pass of the loop consumes input or returns; the bound is a guard.
  for (int guard = 0; guard < 1000000; ++guard) {
    switch (r.stage) {
      case RequestReader::Stage::Head: {
        ReadResult res = ParseHead(r, buf, pos, maxBody);
        // When the head was taken and a body is due, the loop goes on at once, since body bytes
        // may already be in the buffer.
        if (res.step != ReadStep::NeedMore || r.stage == RequestReader::Stage::Head) return res;
        break;
      }
      case RequestReader::Stage::FixedBody: {
        // A fixed-length body is copied in one piece once all of it has arrived; until then only
        // the sizes are compared.
        if (buf.size() - pos < r.remaining) return ReadResult{};
        r.request.body.assign(buf, pos, r.remaining);
        pos += r.remaining;
        r.remaining = 0;
        r.stage = RequestReader::Stage::Head;
        return ReadResult{ReadStep::Ready, 0, {}};
      }
      case RequestReader::Stage::ChunkSize: {
        std::size_t at = pos;
        std::string_view line;
        if (!TakeLine(buf, at, line)) {
          if (buf.size() - pos > kMaxChunkLine) return Bad(400, "invalid chunk length");
          return ReadResult{};
        }
        // Chunk extensions after ";" are dropped: "1A;x=y" leaves "1A", which is 26 bytes.
        const std::string_view digits = TrimSpace(line.substr(0, line.find(';')));
        std::size_t n = 0;
        const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
        // Fifteen hex digits stay below 2^60, so adding the body size in the limit check below
        // cannot wrap around.
        if (digits.empty() || digits.size() > 15 || res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
          return Bad(400, "invalid byte in chunk length");
        }
        pos = at;
        if (n == 0) {
          r.stage = RequestReader::Stage::Trailer;
        } else {
          // The limit covers the sum of all chunks and is tested before the data is stored: with
          // maxBody 100, chunks of 60 and 50 bytes fail at the second size line.
          if (r.request.body.size() + n > maxBody) return Bad(413);
          r.remaining = n;
          r.stage = RequestReader::Stage::ChunkData;
        }
        break;
      }
      case RequestReader::Stage::ChunkData: {
        // Takes whatever part of the chunk has arrived. The rest stays in remaining for the next
        // call, so no byte is copied twice.
        const std::size_t take = std::min(buf.size() - pos, r.remaining);
        if (take == 0) return ReadResult{};
        r.request.body.append(buf, pos, take);
        pos += take;
        r.remaining -= take;
        if (r.remaining == 0) r.stage = RequestReader::Stage::ChunkEnd;
        break;
      }
      case RequestReader::Stage::ChunkEnd: {
        std::size_t at = pos;
        std::string_view line;
        if (!TakeLine(buf, at, line)) {
          // Only CRLF or a bare LF may follow the data, so two waiting bytes without a line feed
          // can no longer become a valid end.
          if (buf.size() - pos >= 2) return Bad(400, "malformed chunked encoding");
          return ReadResult{};
        }
        if (!line.empty()) return Bad(400, "malformed chunked encoding");
        pos = at;
        r.stage = RequestReader::Stage::ChunkSize;
        break;
      }
      case RequestReader::Stage::Trailer: {
        std::size_t at = pos;
        std::string_view line;
        if (!TakeLine(buf, at, line)) {
          if (buf.size() - pos > kMaxHead) return Bad(431);
          return ReadResult{};
        }
        pos = at;
        // Trailer fields are read and discarded; the empty line completes the request.
        if (line.empty()) {
          r.stage = RequestReader::Stage::Head;
          return ReadResult{ReadStep::Ready, 0, {}};
        }
        break;
      }
    }
  }
  return Bad(400, "malformed request");
}

}  // namespace standin
