/* Loaded into the tool with LD_PRELOAD: every allocation of at least
   LIMPET_TEST_FAIL_ALLOCATIONS_FROM bytes fails, as it would on a machine
   out of memory. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_calloc(size_t count, size_t size);

static size_t Limit(void) {
  static size_t limit = 0;
  static int known = 0;
  if (!known) {
    const char* text = getenv("LIMPET_TEST_FAIL_ALLOCATIONS_FROM");
    limit = text != NULL ? (size_t)strtoull(text, NULL, 10) : 0;
    known = 1;
  }
  return limit;
}

static int Refused(size_t size) {
  const size_t limit = Limit();
  if (limit != 0 && size >= limit) {
    errno = ENOMEM;
    return 1;
  }
  return 0;
}

void* malloc(size_t size) { return Refused(size) ? NULL : __libc_malloc(size); }

void* realloc(void* p, size_t size) { return Refused(size) ? NULL : __libc_realloc(p, size); }

void* calloc(size_t count, size_t size) {
  return count != 0 && Refused(count * size) ? NULL : __libc_calloc(count, size);
}
