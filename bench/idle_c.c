/* The same floor for a C program: it does nothing but wait. */
#include <unistd.h>

int main(void) {
  pause();
  return 0;
}
