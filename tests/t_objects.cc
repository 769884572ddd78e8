// The exported error builder and table, called in-process from C++.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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
      {1234, "custom", "{\"code\": 1234, \"message\": \"custom\"}"},
      {-5, "", "{\"code\": -5, \"message\": \"\"}"},
      {-2147483647 - 1, "min", "{\"code\": -2147483648, \"message\": \"min\"}"},
      {7, "\xff not UTF-8", "{\"code\": 7}"},  // the member that cannot be made is left out
      {8, "quote \" and /", "{\"code\": 8, \"message\": \"quote \\\" and /\"}"},
  };
  for (const auto &c : cases) EXPECT_EQ(dump(qvcgi_create_error(c.code, c.message)), c.json);
}

TEST(CreateError, NullMessageGivesNull) {
  EXPECT_EQ(qvcgi_create_error(1, nullptr), nullptr);
}

TEST(PredefinedErrors, RowsByName) {
  struct {
    int index, code;
    const char *message;
  } rows[] = {
      {QVCGI_ERR_INVALID_PARAM_VALUE, 1000, "Invalid parameter value."},
      {QVCGI_ERR_OUT_OF_MEMORY, 2000, "Failed to allocate memory."},
      {QVCGI_ERR_PARAM_NOT_FOUND, 4001, "Mandatory input parameter was not found in the input."},
      {QVCGI_ERR_PARAM_WRONG_TYPE, 4002, "The type of a provided JSON parameter was incorrect."},
      {QVCGI_ERR_INTERNAL, 8000, "Internal error, could not complete request."},
      {QVCGI_ERR_GENERIC, 8002, "Generic error."},
  };
  static_assert(QVCGI_PREDEF_ERR_COUNT == 6, "six predefined rows");
  static_assert(sizeof QVCGI_PREDEF_ERR_MSG / sizeof QVCGI_PREDEF_ERR_MSG[0] == 6, "table size");
  for (const auto &r : rows) {
    EXPECT_EQ(QVCGI_PREDEF_ERR_MSG[r.index].code, r.code);
    EXPECT_STREQ(QVCGI_PREDEF_ERR_MSG[r.index].message, r.message);
  }
}

}  // namespace
