/* Stands in for getrandom(2) in a child process of the encryption tests,
 * loaded with LD_PRELOAD.
 *   SORVO_TEST_RNG=fail    a request of 144 bytes fails with EIO;
 *   SORVO_TEST_RNG=choppy  every other call is interrupted (EINTR) and the
 *                          others deliver at most 40 bytes of a counting
 *                          pattern 0, 1, 2, ... (mod 256).
 * Any other request goes to the real getrandom. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static unsigned calls;
static unsigned char next_byte;

ssize_t getrandom(void *buf, size_t len, unsigned int flags) {
  const char *mode = getenv("SORVO_TEST_RNG");
  if (mode != NULL && strcmp(mode, "fail") == 0 && len == 144) {
    errno = EIO;
    return -1;
  }
  if (mode != NULL && strcmp(mode, "choppy") == 0) {
    if (calls++ % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    size_t n = len < 40 ? len : 40;
    for (size_t i = 0; i < n; i++) ((unsigned char *)buf)[i] = next_byte++;
    return (ssize_t)n;
  }
  ssize_t (*real)(void *, size_t, unsigned int) =
      (ssize_t (*)(void *, size_t, unsigned int))dlsym(RTLD_NEXT, "getrandom");
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real(buf, len, flags);
}
