/* SPDX-License-Identifier: MIT */
/*
 * The device checks' program for the bare 500: one method whose handler
 * fails without an error, which no request can make the example do.
 */
#include <qvcgi/qvcgi.h>

static int fail(json_t *params, json_t **out) {
  (void)params;
  (void)out;
  return 0;
}

static const qvcgi_method_version failing = {QVCGI_ACCESS_NONE, fail};
static const qvcgi_method_version *in_every_version(uint32_t major) {
  (void)major;
  return &failing;
}

static const qvcgi_api_version v1 = {1, 0};
static const qvcgi_api_version *const versions[] = {&v1, NULL};
static const qvcgi_method m_fail = {"fail", in_every_version};
static const qvcgi_method *const methods[] = {&m_fail, NULL};

int main(void) {
  return qvcgi_handle_request(versions, methods);
}
