/* The checks of the C interface that are written in C (CApiChecks.c), run
   by the GoogleTest program on files its fixture binds. Each returns the
   number of checks that failed and appends a line for each to `report`. */
#ifndef LIMPET_TESTS_CAPI_CHECKS_H
#define LIMPET_TESTS_CAPI_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct capi_report {
  char text[16384];
  size_t length;
  int failures;
} capi_report;

/* The files the fixture made (see CApiTest.cpp). */
typedef struct capi_files {
  const char* bound;    /* the program with the entries below bound to it */
  const char* damaged;  /* a copy with a byte of "text/tides.txt" changed */
  const char* unbound;  /* a program with nothing bound to it */
  const char* missing;  /* a path where there is no file */
  const char* tides;    /* the source of "text/tides.txt", to compare with */
  int links;            /* 1 when "escape" (a link to "../outside") is bound */
} capi_files;

/* Facts and bytes: stat, find, entry names, whole reads. */
int capi_check_reading(const capi_files* files, capi_report* report);
/* Streams: reads in pieces, seeks, the size, damage found at the end. */
int capi_check_streams(const capi_files* files, capi_report* report);
/* A table of failures and the status and message each gives. */
int capi_check_errors(const capi_files* files, capi_report* report);

#ifdef __cplusplus
}
#endif

#endif
