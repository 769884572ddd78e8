/*
 * The floor: a static CGI program that drains the body and prints a fixed
 * answer. Nothing to load, nothing to parse; what is left is the cost of a
 * fresh process.
 */
#include <unistd.h>

static const char answer[] =
    "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n"
    "{\"apiVersion\": \"1.3\", \"method\": \"getStatus\", \"data\": {}}\r\n";

int main(void) {
  char sink[65536];
  while (read(0, sink, sizeof sink) > 0) {
  }
  return write(1, answer, sizeof answer - 1) == (ssize_t)(sizeof answer - 1) ? 0 : 1;
}
