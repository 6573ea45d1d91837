/* Loaded into the tool with LD_PRELOAD: right after a rename over an
   existing name succeeds (the moment a file replaced whole takes its name),
   the process gets SIGINT, as from a Ctrl-C that comes just then. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static int (*real)(int, const char*, int, const char*) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  const int result = real(fromFolder, from, toFolder, to);
  if (result == 0) raise(SIGINT);
  return result;
}
