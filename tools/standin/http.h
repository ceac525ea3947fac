// HTTP/1.1 requests and answers as the stand-in servers see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

struct Request {
  std::string method;
  std::string target;  // as received
  std::string path;    // percent-decoded path of the target
  std::string query;   // raw text after "?"
  int versionMinor = 1;
  bool hasHost = false;
  bool wantsClose = false;     // "Connection: close", or HTTP/1.0 without keep-alive
  bool keepAliveToken = false; // "Connection: keep-alive" was sent
  std::string authorization;
  std::string contentType;
  std::string body;
};

struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra ones, e.g. Location
  std::string body;
  // Pre-rendered bytes shared between answers; used instead of `body` when set.
  std::shared_ptr<const std::string> sharedBody;

  std::string_view bodyView() const { return sharedBody ? std::string_view(*sharedBody) : std::string_view(body); }
};

Answer JsonAnswer(int status, std::string body);

// Go's net/http reason phrase for a status code ("" when unknown).
std::string_view ReasonPhrase(int status);

// Status line and headers of `answer`, ending with the blank line.
std::string RenderHead(const Answer& answer, bool close, bool http10KeepAlive, std::string_view date);

// Reads one request at a time from a connection's input buffer, keeping its
// place between calls so that a large body is never scanned twice.
struct RequestReader {
  enum class Stage : std::uint8_t { Head, FixedBody, ChunkSize, ChunkData, ChunkEnd, Trailer };
  Stage stage = Stage::Head;
  Request request;
  std::size_t remaining = 0;   // bytes still due in FixedBody / ChunkData
  bool expectContinue = false;
  bool continueSent = false;
};

enum class ReadStep : std::uint8_t { NeedMore, Ready, Bad };

struct ReadResult {
  ReadStep step = ReadStep::NeedMore;
  int status = 0;          // for Bad: 400, 413, 417, 431, 501, 505
  std::string detail;      // for Bad: Go's explanation, may be empty
};

// Advances over `buffer` from `pos`; on Ready the request is in reader.request
// and `pos` is past it.
ReadResult AdvanceReader(RequestReader& reader, const std::string& buffer, std::size_t& pos, std::size_t maxBody);

// True when the client waits for "100 Continue" before it sends the body.
bool WantsContinue(const RequestReader& reader);

// The bytes Go writes for a request it cannot read, then it closes.
std::string RenderBadRequest(int status, std::string_view detail);

}  // namespace standin
