/* SPDX-License-Identifier: MIT */
/*
 * User and group lookups answered from memory, for the in-process benchmark
 * that shows the JSON work without the cost of the NSS modules. The
 * executable's definitions take the place of libc's for the library too.
 */
#define _DEFAULT_SOURCE
#include <grp.h>
#include <pwd.h>
#include <string.h>

/* The demo's groups (examples/servers/users.group), and the caller, root,
 * in viewer only, as in the namespace's /etc/group (driver/common.py): all three
 * groups are found and read. */
static char *admin_members[] = {NULL};
static char *operator_members[] = {"alice", NULL};
static char *viewer_members[] = {"bob", "root", NULL};
static struct group groups[] = {
    {"admin", "x", 4000, admin_members},
    {"operator", "x", 4001, operator_members},
    {"viewer", "x", 4002, viewer_members},
};
static struct passwd root_entry = {"root", "x", 0, 0, "root", "/root", "/bin/sh"};

struct passwd *getpwuid(uid_t uid) {
  return uid == 0 ? &root_entry : NULL;
}

struct group *getgrnam(const char *name) {
  size_t i;
  for (i = 0; i < sizeof groups / sizeof groups[0]; i++)
    if (strcmp(groups[i].gr_name, name) == 0) return &groups[i];
  return NULL;
}
