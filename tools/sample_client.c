/* A stand-in game client: prints the arguments it was started with and, when
 * OSTRAND_CLIENT_RECORD names a file, writes them there one per line (the
 * file is replaced). The launcher's tests and demo publish builds of it.
 *
 * Like a real client, once it has started well it empties bootname.txt in the
 * launcher's configuration directory (the parent of the "executables" folder
 * it runs from); otherwise the launcher counts the start as a failed boot and
 * starts an older build next time. OSTRAND_CLIENT_KEEP_BOOTNAME (set and not
 * empty) leaves the file alone, as a build that crashed at start-up would. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef CLIENT_BUILD
#define CLIENT_BUILD "dev"
#endif

/* Empties <config>/bootname.txt when this program runs from <config>/executables/.
 * The file is never created and a link is never followed. */
static void clear_boot_name(void) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 32);
  if (length <= 0) return;
  path[length] = 0;
  char *slash = strrchr(path, '/');
  if (!slash) return;
  *slash = 0;
  slash = strrchr(path, '/');
  if (!slash || strcmp(slash, "/executables") != 0) return;
  strcpy(slash, "/bootname.txt");
  int fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

int main(int argc, char **argv) {
  const char *record = getenv("OSTRAND_CLIENT_RECORD");
  const char *keep_boot_name = getenv("OSTRAND_CLIENT_KEEP_BOOTNAME");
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
  /* Started well: the launcher may boot this build again. */
  if (!keep_boot_name || !*keep_boot_name) clear_boot_name();
  return 0;
}
