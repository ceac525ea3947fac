/*
 * Checks ReasonPhrase against a table of codes, where 299 and 0 must give an empty phrase.
 */
#include "platform/http_status.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(HttpStatus, GoReasonPhrases) {
  const struct {
    int code;
    std::string_view phrase;
  } cases[] = {
      {200, "OK"},
      {201, "Created"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {422, "Unprocessable Entity"},
      {431, "Request Header Fields Too Large"},
      {505, "HTTP Version Not Supported"},
      {299, ""},
      {0, ""},
  };
  // EXPECT_EQ lets the later rows run after a mismatch, and the streamed code tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(ReasonPhrase(c.code), c.phrase) << c.code;
}

}  // namespace
}  // namespace http
