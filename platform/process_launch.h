// Starting other programs: replacing this process with an executable (the
// boot), starting a detached one, opening a URL with the desktop's opener,
// and judging whether an image file is too small to be an executable.
#pragma once

// chmod 0700 then execv; returns only when the process was not replaced.
void zarn_boot_exec(const char *path, char *const argv[]);
// chmod 0700 then fork + setsid + execv in the child; 1 child created, 0 not.
int zarn_fork_exec(const char *path, char *const argv[]);
// Runs the desktop's URL opener with the URL as its single argument, without
// a shell, and waits for it; 1 it ran, 0 it did not.
int zarn_http_fork(const char *url);
// The program zarn_http_fork runs ("xdg-open" here, "/usr/bin/open" on macOS).
const char *zarn_url_open_command();
// 1 when the file cannot be opened or is smaller than 100 bytes.
int zarn_is_boot_file_bad(const char *path);
