/* Preloaded by scripts/sanitize: sends UBSan's reports to the log files
 * named by $TOVIK_UBSAN_LOG_PATH (".PID" is appended), as ASan's go to its
 * log_path.
 *
 * GCC keeps UBSan in a runtime of its own, beside ASan's. Both carry a copy
 * of the sanitizer common code, and ASan's copy, loaded first, takes the
 * calls that UBSan makes to set its report path: UBSAN_OPTIONS=log_path is
 * lost and UBSan writes to standard error, where a test may never look.
 * This sets the path in UBSan's own copy. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

__attribute__((constructor)) static void route_ubsan_reports(void) {
  const char *path = getenv("TOVIK_UBSAN_LOG_PATH");
  void *ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (path == NULL || ubsan == NULL) return;
  void (*set_report_path)(const char *) =
      (void (*)(const char *))dlsym(ubsan, "__sanitizer_set_report_path");
  if (set_report_path != NULL) set_report_path(path);
}
