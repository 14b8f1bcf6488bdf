/* A stand-in game client: prints the arguments it was started with and, when
 * OSTRAND_CLIENT_RECORD names a file, writes them there one per line (the
 * file is replaced). The launcher's tests and demo publish builds of it. */
#include <stdio.h>
#include <stdlib.h>

#ifndef CLIENT_BUILD
#define CLIENT_BUILD "dev"
#endif

int main(int argc, char **argv) {
  const char *record = getenv("OSTRAND_CLIENT_RECORD");
  printf("Ostrand sample client (build %s) started with %d arguments:\n", CLIENT_BUILD, argc);
  for (int i = 0; i < argc; i++) printf("  argv[%d] = '%s'\n", i, argv[i]);
  fflush(stdout);
  if (record && *record) {
    FILE *f = fopen(record, "wb");
    if (!f) {
      fprintf(stderr, "sample client: cannot write '%s'\n", record);
      return 2;
    }
    for (int i = 0; i < argc; i++) fprintf(f, "%s\n", argv[i]);
    if (fclose(f) != 0) return 2;
  }
  return 0;
}
