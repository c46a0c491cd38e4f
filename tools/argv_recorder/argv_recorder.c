/* Stand-in client for tests: writes what it was started with to the file
 * named by $ARGV_RECORDER_OUT, one item per line:
 *   arg <text>        each argument, argv[0] first
 *   mode <octal>      permission bits of the executable
 *   fd <n>            each open descriptor (the one listing them excluded)
 *   sigblk <hex>      the blocked-signal mask
 *   sigign <hex>      the ignored-signal set
 * Exits with $ARGV_RECORDER_STATUS (default 0). Plain C, no launcher code. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
  const char* out = getenv("ARGV_RECORDER_OUT");
  if (out == NULL) return 2;
  /* Descriptors first, before this program opens anything of its own. */
  int fds[256];
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir != NULL) {
    struct dirent* e;
    while ((e = readdir(dir)) != NULL && count < 256) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd != dirfd(dir)) fds[count++] = fd;
    }
    closedir(dir);
  }
  char status[8192] = {0};
  FILE* st = fopen("/proc/self/status", "r");
  if (st != NULL) {
    size_t n = fread(status, 1, sizeof status - 1, st);
    status[n] = 0;
    fclose(st);
  }
  FILE* f = fopen(out, "w");
  if (f == NULL) return 3;
  for (int i = 0; i < argc; ++i) fprintf(f, "arg %s\n", argv[i]);
  struct stat s;
  if (stat("/proc/self/exe", &s) == 0) fprintf(f, "mode %o\n", (unsigned)(s.st_mode & 07777));
  for (int i = 0; i < count; ++i) fprintf(f, "fd %d\n", fds[i]);
  const char* keys[] = {"SigBlk:", "SigIgn:"};
  const char* names[] = {"sigblk", "sigign"};
  for (int k = 0; k < 2; ++k) {
    const char* p = strstr(status, keys[k]);
    if (p != NULL) {
      p += strlen(keys[k]);
      while (*p == ' ' || *p == '\t') ++p;
      fprintf(f, "%s %.16s\n", names[k], p);
    }
  }
  fclose(f);
  const char* code = getenv("ARGV_RECORDER_STATUS");
  return code != NULL ? atoi(code) : 0;
}
