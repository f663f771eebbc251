/*
 * Table test for classifyUpdateFailure. The leading identifier, cut to 40 bytes, becomes the kind.
 * Only a Network kind gets detail: a status from 100 to 599 that follows the word "status" in any
 * case, with leading zeros allowed. Out-of-range or overflowing numbers, and numbers not preceded
 * by "status", give empty detail. Blank, ill-formed, parenthesis-led and Transport descriptions
 * give nullopt.
 */
#include "parlette/update_failure.hpp"

#include <gtest/gtest.h>

namespace parlette {
namespace {

TEST(UpdateFailure, Classifies) {
  struct Case {
    std::string description;
    std::optional<UpdateFailure> expected;
  };
  const std::string long41(41, 'K');
  const Case cases[] = {
      {"Network(\"status: 404 Not Found\")", UpdateFailure{"Network", "404"}},
      {"  \t\u3000Network(Status: 503)", UpdateFailure{"Network", "503"}},
      {"Network(STATUS code 0404)", UpdateFailure{"Network", "404"}},
      {"Network(status 99)", UpdateFailure{"Network", ""}},
      {"Network(status 600)", UpdateFailure{"Network", ""}},
      {"Network(status 100)", UpdateFailure{"Network", "100"}},
      {"Network(status 599)", UpdateFailure{"Network", "599"}},
      {"Network(status 99999999999999999999999999)", UpdateFailure{"Network", ""}},
      {"Network(status: none) then 404", UpdateFailure{"Network", "404"}},
      {"Network(connection reset 404)", UpdateFailure{"Network", ""}},
      {"Network(status)", UpdateFailure{"Network", ""}},
      {"Signature(status 404)", UpdateFailure{"Signature", ""}},
      {"Io_Error2 { kind: NotFound }", UpdateFailure{"Io_Error2", ""}},
      {long41 + "(x)", UpdateFailure{std::string(40, 'K'), ""}},
      {"Transport(connection refused, status 500)", std::nullopt},
      {"(Network)", std::nullopt},
      {"  ", std::nullopt},
      {"", std::nullopt},
      {"\xFFNetwork", std::nullopt},
      {"Networks(status 404)", UpdateFailure{"Networks", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyUpdateFailure(c.description), c.expected) << c.description;
  }
}

}  // namespace
}  // namespace parlette
