/*
 * Builds answers and renders them as HTTP/1.1 text. RenderHead writes the status line, headers and
 * blank line and leaves the body to its caller, taking the length from the answer's bodyView().
 * RenderBadRequest stands apart: it returns head and body together for a request that could not be
 * read. No state is kept between calls.
 */
#include "http.h"

namespace standin {

// The content type stays at the default of Answer, which is JSON.
Answer JsonAnswer(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

namespace {

// HTTP allows no body with these statuses, so RenderHead leaves out both Content-Type and
// Content-Length for them.
bool HasNoBody(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

}  // namespace

std::string RenderHead(const Answer& answer, bool close, bool http10KeepAlive, std::string_view date) {
  std::string head;
  head.reserve(160);
  head += "HTTP/1.1 ";
  head += std::to_string(answer.status);
  head.push_back(' ');
  head += ReasonPhrase(answer.status);
  head += "\r\n";
  // Close wins over keep-alive, so these two lines never both appear. An HTTP/1.1 connection
  // persists by default and needs neither.
  if (close) head += "Connection: close\r\n";
  if (http10KeepAlive && !close) head += "Connection: keep-alive\r\n";
  if (!answer.contentType.empty() && !HasNoBody(answer.status)) {
    head += "Content-Type: ";
    head += answer.contentType;
    head += "\r\n";
  }
  for (const auto& [name, value] : answer.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Date: ";
  head += date;
  head += "\r\n";
  if (!HasNoBody(answer.status)) {
    head += "Content-Length: ";
    // Measured on bodyView(), so a shared body counts when one is set. An empty body still gets
    // "0", which tells the client on a kept connection that nothing follows.
    head += std::to_string(answer.bodyView().size());
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

// No Content-Length is sent because closing the connection ends the body. Status 400 with detail
// "invalid method" gives the body "400 Bad Request: invalid method".
std::string RenderBadRequest(int status, std::string_view detail) {
  std::string text = std::to_string(status) + " " + std::string(ReasonPhrase(status));
  std::string out = "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text;
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

}  // namespace standin
