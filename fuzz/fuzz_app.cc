// SPDX-License-Identifier: MIT
// The fuzzed application: handlers of every kind the library must cope with
// (most of them the test application's), method tables put together from the
// selector bytes, a few version lists, and a stand-in user and group database
// so that every access level occurs.
#include "fuzz_app.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include "events.h"
#include "handlers.h"

namespace qvcgi_fuzz {
namespace {

// ---- methods ----

// Besides the test application's (tests/app/handlers.c), two that build
// their answers from what the client sent.
int copy(json_t *params, json_t **out) {
  *out = json_deep_copy(params);  // null params give a null slot: "data" {}
  return 1;
}
// An error built from what the client sent: {"code": N, "message": "..."}.
int client_error(json_t *params, json_t **out) {
  json_t *code = json_object_get(params, "code");
  json_t *message = json_object_get(params, "message");
  *out = qvcgi_create_error(static_cast<int>(json_integer_value(code)), json_string_value(message));
  return 0;
}

SAME_IN_EVERY_MAJOR(copy_v, QVCGI_ACCESS_NONE, copy)
SAME_IN_EVERY_MAJOR(mkerror_v, QVCGI_ACCESS_NONE, client_error)
const qvcgi_method kCopy = {"copy", copy_v};
const qvcgi_method kMkerror = {"mkerror", mkerror_v};

// Methods come in groups; a selector bit leaves a group out.
const qvcgi_method *const kData[] = {&app_doit, &kCopy, &app_str};
const qvcgi_method *const kErrors[] = {&app_err1234, &app_errstr, &kMkerror, &app_fail};
const qvcgi_method *const kOdd[] = {&app_unnamed, &app_nohandler, &app_nogetver, &app_v2only};
const qvcgi_method *const kLevels[] = {&app_need1, &app_need3, &app_need4, &app_needmax};
const qvcgi_method *const kTwins[] = {&app_dup_first, &app_dup_second};
const qvcgi_method *const kListings[] = {&app_listing, &app_listing_handler, &app_listing_operator};

struct Group {
  const qvcgi_method *const *methods;
  size_t n;
};
#define GROUP(a) \
  { a, sizeof a / sizeof a[0] }
const Group kGroups[] = {GROUP(kData), GROUP(kErrors), GROUP(kOdd), GROUP(kLevels), GROUP(kTwins)};

constexpr size_t kMaxMethods = 32;
const qvcgi_method *table[kMaxMethods + 1];

// byte - '@': bits 0-4 leave a group out, bits 5-6 pick the listing (none
// for 3), bit 7 reverses the table. '@' itself is everything in order.
void choose_methods(uint8_t byte) {
  unsigned bits = static_cast<uint8_t>(byte - '@');
  size_t n = 0;
  for (size_t g = 0; g < sizeof kGroups / sizeof kGroups[0]; ++g)
    if (!(bits & (1u << g)))
      for (size_t i = 0; i < kGroups[g].n; ++i) table[n++] = kGroups[g].methods[i];
  unsigned listing = (bits >> 5) & 3;
  if (listing < 3) table[n++] = kListings[listing];
  if (bits & 0x80)
    for (size_t i = 0; i < n / 2; ++i) {
      const qvcgi_method *t = table[i];
      table[i] = table[n - 1 - i];
      table[n - 1 - i] = t;
    }
  table[n] = nullptr;
}

// ---- versions ----

constexpr qvcgi_api_version v1_0{1, 0}, v3_2{3, 2}, v2_5{2, 5}, v2_1{2, 1}, v2_7{2, 7}, v0_5{0, 5},
    v4_1{4, 1}, v5_0{5, 0}, v4_0{4, 0}, v3_0{3, 0}, v2_0{2, 0}, v1_9{1, 9}, v1_3{1, 3},
    vmax{4294967295u, 4294967295u};
const qvcgi_api_version *const kUsual[] = {&v1_0, &v3_2, &v2_5, nullptr};
const qvcgi_api_version *const kEqualMajors[] = {&v2_1, &v2_7, &v1_0, nullptr};
const qvcgi_api_version *const kWithZero[] = {&v0_5, &v1_0, nullptr};
const qvcgi_api_version *const kOnlyZero[] = {&v0_5, nullptr};
const qvcgi_api_version *const kSingle[] = {&v4_1, nullptr};
const qvcgi_api_version *const kReversed[] = {&v5_0, &v4_0, &v3_0, &v2_0, &v1_0, nullptr};
const qvcgi_api_version *const kLargest[] = {&vmax, &v1_0, nullptr};
const qvcgi_api_version *const kMixed[] = {&v2_1, &v1_9, &v2_0, &v1_3, nullptr};
const qvcgi_api_version *const *const kVersionLists[] = {
    kUsual, kEqualMajors, kWithZero, kOnlyZero, kSingle, kReversed, kLargest, kMixed};

// ---- the caller ----

// Who the user and group lookups report, by selector letter: no user entry,
// anonymous (listed in admin too), admin, operator, viewer, in no group,
// viewer and admin.
struct Caller {
  const char *user;
  const char *groups;  // the groups that list the user
};
constexpr char kCallerLetters[] = "nyaovub";
const Caller kCallers[] = {
    {nullptr, ""},       {"anonymous", "admin"}, {"alice", "admin"},       {"alice", "operator"},
    {"alice", "viewer"}, {"alice", ""},          {"alice", "viewer,admin"}};
const Caller *caller = &kCallers[0];

size_t pick(uint8_t byte, const char *letters) {
  const char *hit = byte ? strchr(letters, byte) : nullptr;
  return hit ? static_cast<size_t>(hit - letters) : byte % strlen(letters);
}

}  // namespace

Setup choose_setup(const uint8_t *selectors, size_t n, size_t body_size) {
  uint8_t s[kSelectors] = {};
  memcpy(s, selectors, n < kSelectors ? n : kSelectors);
  Setup setup{};

  static const char *const kHttp[] = {"POST", "GET", "post", nullptr, ""};
  setup.request_method = kHttp[pick(s[0], "PGpUE")];

  // '=' exact, 'U' unset, '+' one more than the body, '<' half of it, '-'
  // negative, ' ' and 's' leading blank or sign, 'a' trailing letters, '0'
  // zero, 'M' the int64 limit, 'O' beyond it, 'x' no digits.
  static char length[32];
  size_t kind = pick(s[1], "=U+<- sa0MOx");
  setup.content_length = kind == 1 ? nullptr : length;
  switch (kind) {
    case 0:
    case 1:
      snprintf(length, sizeof length, "%zu", body_size);
      break;
    case 2:
      snprintf(length, sizeof length, "%zu", body_size + 1);
      break;
    case 3:
      snprintf(length, sizeof length, "%zu", body_size / 2);
      break;
    case 4:
      snprintf(length, sizeof length, "-1");
      break;
    case 5:
      snprintf(length, sizeof length, " %zu", body_size);
      break;
    case 6:
      snprintf(length, sizeof length, "+%zu", body_size);
      break;
    case 7:
      snprintf(length, sizeof length, "%zuabc", body_size);
      break;
    case 8:
      snprintf(length, sizeof length, "0");
      break;
    case 9:
      snprintf(length, sizeof length, "9223372036854775807");
      break;
    case 10:
      snprintf(length, sizeof length, "99999999999999999999");
      break;
    default:
      snprintf(length, sizeof length, "abc");
  }

  if (!setup.request_method || strcmp(setup.request_method, "POST") != 0)
    setup.transport_error = 2002;
  else if (kind == 1 || kind == 2 || kind == 4 || kind == 9 || kind == 10)
    setup.transport_error = 8000;  // no length, a short body, or one no allocator can meet
  setup.parsed_length = kind == 3 ? body_size / 2 : kind == 8 || kind == 11 ? 0 : body_size;

  choose_methods(s[2]);
  setup.methods = table;
  setup.versions = kVersionLists[pick(s[3], "12z04rms")];
  caller = &kCallers[pick(s[4], kCallerLetters)];
  return setup;
}

}  // namespace qvcgi_fuzz

// The shared handlers log their calls for the tests; the fuzzer keeps no log.
extern "C" void test_event(const char *, ...) {}

// The stand-in user and group database; these definitions take the place
// of the C library's for the library under test.
extern "C" struct passwd *getpwuid(uid_t uid) {
  using qvcgi_fuzz::caller;
  static struct passwd entry;
  if (!caller->user) {
    errno = ENOENT;
    return nullptr;
  }
  entry = {};
  entry.pw_name = const_cast<char *>(caller->user);
  entry.pw_uid = uid;
  entry.pw_gid = 4000;  // admin's: the primary group never counts
  entry.pw_dir = const_cast<char *>("/nonexistent");
  entry.pw_shell = const_cast<char *>("/bin/false");
  return &entry;
}

extern "C" struct group *getgrnam(const char *name) {
  using qvcgi_fuzz::caller;
  static struct group entry;
  static char *members[3];
  static char other[] = "dave";
  if (strcmp(name, "admin") != 0 && strcmp(name, "operator") != 0 && strcmp(name, "viewer") != 0)
    return nullptr;
  size_t n = 0;
  members[n++] = other;
  const char *listed = strstr(caller->groups, name);
  if (listed && caller->user) members[n++] = const_cast<char *>(caller->user);
  members[n] = nullptr;
  entry = {};
  entry.gr_name = const_cast<char *>(name);
  entry.gr_gid = 4000;
  entry.gr_mem = members;
  return &entry;
}
