// SPDX-License-Identifier: MIT
// The exported error builder and table, called in-process from C++.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness/answers.h"
#include "qvcgi/qvcgi.h"

namespace {

std::string dump(json_t *value) {
  std::unique_ptr<char, void (*)(void *)> text(json_dumps(value, JSON_PRESERVE_ORDER), free);
  json_decref(value);
  return text ? text.get() : "(null)";
}

TEST(CreateError, Shapes) {
  struct {
    int code;
    const char *message;
    const char *json;
  } cases[] = {
      {1234, "custom", R"({"code": 1234, "message": "custom"})"},
      {-5, "", R"({"code": -5, "message": ""})"},
      {-2147483647 - 1, "min", R"({"code": -2147483648, "message": "min"})"},
      {7, "\xff not UTF-8", R"({"code": 7})"},  // the member that cannot be made is left out
      {8, R"(quote " and /)", R"({"code": 8, "message": "quote \" and /"})"},
  };
  for (const auto &c : cases) EXPECT_EQ(dump(qvcgi_create_error(c.code, c.message)), c.json);
}

TEST(CreateError, NullMessageGivesNull) {
  EXPECT_EQ(qvcgi_create_error(1, nullptr), nullptr);
}

// (That the library's table has exactly these rows: check_library.sh.)
TEST(PredefinedErrors, RowsByName) {
  EXPECT_EQ(QVCGI_PREDEF_ERR_COUNT, 6);
  for (const auto &row : qvcgi_test::kPredefined) {
    EXPECT_EQ(QVCGI_PREDEF_ERR_MSG[row.index].code, row.code);
    EXPECT_EQ(QVCGI_PREDEF_ERR_MSG[row.index].message, qvcgi_test::message(row.code));
  }
}

}  // namespace
