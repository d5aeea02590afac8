/* The floor of one small request: a C HTTP/1.1 client that sends one GET to 127.0.0.1 and
 * writes the body, framed by Content-Length, to standard output. It does what tovra-ctl must do
 * for a plain-http GET (connect, send the same header fields, read the head, read the body,
 * write it) and nothing else: no resolver, no proxy variables, no TLS, no JSON.
 *
 * Usage: bench-get PORT PATH TOKEN */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

static int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written <= 0) return -1;
    data += written;
    size -= (size_t)written;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PORT PATH TOKEN\n", argv[0]);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror("connect");
    return 1;
  }

  char request[4096];
  int length = snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nauthorization: Bearer %s\r\naccept: */*\r\n"
                        "host: 127.0.0.1:%s\r\n\r\n",
                        argv[2], argv[3], argv[1]);
  if (length < 0 || (size_t)length >= sizeof request ||
      write_all(fd, request, (size_t)length) != 0) {
    return 1;
  }

  /* The head, then as much of the body as Content-Length announces. */
  static char buffer[1 << 16];
  size_t filled = 0;
  char* body = NULL;
  while (body == NULL) {
    if (filled == sizeof buffer - 1) return 1;
    ssize_t got = read(fd, buffer + filled, sizeof buffer - 1 - filled);
    if (got <= 0) return 1;
    filled += (size_t)got;
    buffer[filled] = '\0';
    char* end = strstr(buffer, "\r\n\r\n");
    if (end != NULL) body = end + 4;
  }
  size_t expected = 0;
  for (char* line = strstr(buffer, "\r\n"); line != NULL && line + 2 < body;
       line = strstr(line + 2, "\r\n")) {
    if (strncasecmp(line + 2, "content-length:", 15) == 0) {
      expected = strtoull(line + 17, NULL, 10);
    }
  }
  size_t have = filled - (size_t)(body - buffer);
  if (write_all(1, body, have < expected ? have : expected) != 0) return 1;
  while (have < expected) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return 1;
    size_t take = (size_t)got < expected - have ? (size_t)got : expected - have;
    if (write_all(1, buffer, take) != 0) return 1;
    have += take;
  }
  close(fd);
  return 0;
}
