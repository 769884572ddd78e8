/* SPDX-License-Identifier: MIT */
#ifndef QVCGI_TESTS_TRACE_H
#define QVCGI_TESTS_TRACE_H

/* Starts counting JSON allocations when QVCGI_TEST_TRACE is set; call it
 * before anything is allocated. */
void test_trace_begin(void);

#endif
