/* hello: the least a program that prints a line costs to start and end,
 * against which the tools' --version is timed. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
