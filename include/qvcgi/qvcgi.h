/* SPDX-License-Identifier: MIT */
/*
 * qvcgijson: turn a CGI program into a JSON web API endpoint.
 *
 * The application describes its API with two null-terminated tables that it
 * owns (the versions it supports and the methods it offers) and calls
 * qvcgi_handle_request() once per HTTP request. The library reads the POST
 * body from standard input, answers every request object in it and writes one
 * answer to standard output.
 *
 * Valid C99 and C++.
 */
#ifndef QVCGI_QVCGI_H
#define QVCGI_QVCGI_H

#include <stdint.h>

#include <jansson.h>

#if defined(__GNUC__)
#define QVCGI_EXPORT __attribute__((visibility("default")))
#else
#define QVCGI_EXPORT
#endif

/* ---- Version ---------------------------------------------------------------
 * The release this header belongs to (NEWS.md). QVCGI_VERSION_HEX orders
 * releases: `#if QVCGI_VERSION_HEX >= 0x010100` holds from 1.1.0 on. */

#define QVCGI_VERSION_MAJOR 1
#define QVCGI_VERSION_MINOR 1
#define QVCGI_VERSION_PATCH 0
/** major << 16 | minor << 8 | patch */
#define QVCGI_VERSION_HEX \
  ((QVCGI_VERSION_MAJOR << 16) | (QVCGI_VERSION_MINOR << 8) | (QVCGI_VERSION_PATCH << 0))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Access levels ---------------------------------------------------------
 * The caller is the process's effective user. Its level comes from the user
 * and group databases: the user "anonymous" is level 1; otherwise the first of
 * the groups "admin", "operator", "viewer" that lists the user as a member
 * decides; anybody else is level 0. */

/** No user entry, or a user listed in none of the groups. */
#define QVCGI_ACCESS_NONE 0u
/** The user named "anonymous". */
#define QVCGI_ACCESS_ANONYMOUS 1u
/** A listed member of the group "viewer". */
#define QVCGI_ACCESS_VIEWER 2u
/** A listed member of the group "operator". */
#define QVCGI_ACCESS_OPERATOR 3u
/** A listed member of the group "admin". */
#define QVCGI_ACCESS_ADMIN 4u

/* ---- Registration tables -------------------------------------------------- */

/** One supported API version, rendered as "major.minor". Requests are matched
 * on the major number alone; the minor is only reported. */
typedef struct qvcgi_api_version {
  uint32_t major; /**< matched against the request's major */
  uint32_t minor; /**< reported in answers, never matched */
} qvcgi_api_version;

/**
 * A method handler.
 *
 * @param params the request's "params" (an object or array), or NULL when the
 *               request has none. Borrowed: do not release it.
 * @param out    a slot, NULL on entry, that may receive one new reference.
 * @return nonzero on success: the slot's value becomes "data" (an empty object
 *         when the slot is left NULL). Zero on failure: the slot's value
 *         becomes "error" unchanged (build it with qvcgi_create_error()); a
 *         failure that leaves the slot NULL turns the whole answer into
 *         "Status: 500 Internal Server Error". Either way the library takes
 *         over the reference left in the slot.
 */
typedef int (*qvcgi_method_handler)(json_t *params, json_t **out);

/** A method as offered in one major API version. */
typedef struct qvcgi_method_version {
  /** The lowest caller level that may call it (QVCGI_ACCESS_*; 0 admits all). */
  uint32_t access_level;
  /** The handler; NULL selects the built-in answer, which exists only for the
   * method "getSupportedVersions" (the list of the registered versions). */
  qvcgi_method_handler handler;
} qvcgi_method_version;

/** Tells what a method is in major version `major`, or NULL when the method
 * does not exist there. The record stays the application's. */
typedef const qvcgi_method_version *(*qvcgi_get_version_fn)(uint32_t major);

/** One method the application offers. */
typedef struct qvcgi_method {
  /** The name as the request's "method" carries it; compared exactly. */
  const char *name;
  /** What the method is in a given major version; NULL answers error 8000. */
  qvcgi_get_version_fn get_version;
} qvcgi_method;

/* ---- Entry ---------------------------------------------------------------- */

/**
 * Handles the HTTP request the web server handed to this process.
 *
 * Reads "REQUEST_METHOD", "CONTENT_LENGTH" and the body on standard input,
 * answers every request object in the body and writes one answer on standard
 * output: a JSON answer under "Status: 200 OK" (errors included), or the bare
 * "Status: 500 Internal Server Error" when no proper answer can be built.
 *
 * @param versions null-terminated list of supported versions; at least one.
 *                 Among equal majors the earlier entry wins.
 * @param methods  null-terminated list of methods (may be empty); the first
 *                 entry of a name wins.
 * @return 0 when an answer was written and flushed; 1 when nothing could be
 *         written, or standard output did not take the answer in full.
 *
 * Call it once per process, from one thread. Both lists stay the caller's
 * and are only read. In C, declare their elements as pointers to const
 * records (`static const qvcgi_api_version *const versions[]`); C does not
 * convert `qvcgi_api_version **` to this parameter type without a cast.
 */
QVCGI_EXPORT int qvcgi_handle_request(const qvcgi_api_version *const *versions,
                                      const qvcgi_method *const *methods);

/* ---- Error objects -------------------------------------------------------- */

/**
 * Builds an error object {"code": code, "message": message}.
 *
 * @return a new reference, or NULL when message is NULL or no object could be
 *         made. A member that cannot be built is left out (so a message that
 *         is not valid UTF-8 gives an object with "code" alone).
 */
QVCGI_EXPORT json_t *qvcgi_create_error(int code, const char *message);

/** One predefined error. */
typedef struct qvcgi_error_entry {
  int code;            /**< the error code */
  const char *message; /**< its message */
} qvcgi_error_entry;

/** Positions in QVCGI_PREDEF_ERR_MSG. */
enum {
  QVCGI_ERR_INVALID_PARAM_VALUE = 0, /**< 1000 "Invalid parameter value." */
  QVCGI_ERR_OUT_OF_MEMORY = 1,       /**< 2000 "Failed to allocate memory." */
  QVCGI_ERR_PARAM_NOT_FOUND = 2,     /**< 4001 mandatory parameter missing */
  QVCGI_ERR_PARAM_WRONG_TYPE = 3,    /**< 4002 parameter of the wrong type */
  QVCGI_ERR_INTERNAL = 4,            /**< 8000 internal error */
  QVCGI_ERR_GENERIC = 5,             /**< 8002 "Generic error." */
  QVCGI_PREDEF_ERR_COUNT = 6         /**< number of rows */
};

/** Predefined errors for handlers, indexed by the QVCGI_ERR_* positions:
 * qvcgi_create_error(QVCGI_PREDEF_ERR_MSG[i].code,
 *                    QVCGI_PREDEF_ERR_MSG[i].message). */
QVCGI_EXPORT extern const qvcgi_error_entry QVCGI_PREDEF_ERR_MSG[QVCGI_PREDEF_ERR_COUNT];

#ifdef __cplusplus
}
#endif

#endif /* QVCGI_QVCGI_H */
