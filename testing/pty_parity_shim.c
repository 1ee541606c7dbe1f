/* Loaded into the station's child processes in tests (LD_PRELOAD): Linux pseudo-terminals refuse
 * or drop the parity a port is set to, and the serial port library then fails. This keeps
 * the parity a pseudo-terminal was set to for its descriptor, reports it back, and publishes it
 * as one letter (N, E, O) in the file named by the terminal's number in HC_PTY_PARITY_DIR, where
 * the simulated device at the far end reads it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#define PARITY_BITS (PARENB | PARODD | CMSPAR)
#define MAX_FDS 4096

static tcflag_t wanted[MAX_FDS];
static char known[MAX_FDS];

static const char *pty_number(int fd)
{
    static const char prefix[] = "/dev/pts/";
    const char *name = ttyname(fd);
    if (!name || strncmp(name, prefix, sizeof prefix - 1) != 0)
        return NULL;
    return name + sizeof prefix - 1;
}

static void publish(const char *number, tcflag_t cflag)
{
    const char *dir = getenv("HC_PTY_PARITY_DIR");
    if (!dir)
        return;
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", dir, number);
    FILE *f = fopen(path, "w");
    if (!f)
        return;
    fputc((cflag & PARENB) ? ((cflag & PARODD) ? 'O' : 'E') : 'N', f);
    fclose(f);
}

static void remember(int fd, tcflag_t cflag)
{
    if (fd < 0 || fd >= MAX_FDS)
        return;
    const char *number = pty_number(fd);
    known[fd] = number != NULL;
    if (number) {
        wanted[fd] = cflag & PARITY_BITS;
        publish(number, cflag);
    }
}

static void report(int fd, tcflag_t *cflag)
{
    if (fd >= 0 && fd < MAX_FDS && known[fd] && pty_number(fd))
        *cflag = (*cflag & ~PARITY_BITS) | wanted[fd];
}

/* The serial port library sets and reads the line with these requests directly. */
int ioctl(int fd, unsigned long request, ...)
{
    static int (*real)(int, unsigned long, ...);
    if (!real)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    const int result = real(fd, request, arg);
    if (result == 0 && arg) {
        if (request == TCSETS || request == TCSETSW || request == TCSETSF)
            remember(fd, ((const struct termios *)arg)->c_cflag);
        else if (request == TCGETS)
            report(fd, &((struct termios *)arg)->c_cflag);
    }
    return result;
}

int tcsetattr(int fd, int action, const struct termios *t)
{
    static int (*real)(int, int, const struct termios *);
    if (!real)
        real = (int (*)(int, int, const struct termios *))dlsym(RTLD_NEXT, "tcsetattr");
    int result = real(fd, action, t);
    if (result != 0 && (t->c_cflag & PARITY_BITS) && fd >= 0 && fd < MAX_FDS && pty_number(fd)) {
        /* The terminal refuses the parity bits: set the rest, keep the parity here. */
        struct termios without = *t;
        without.c_cflag &= ~PARITY_BITS;
        result = real(fd, action, &without);
    }
    if (result == 0)
        remember(fd, t->c_cflag);
    return result;
}

int tcgetattr(int fd, struct termios *t)
{
    static int (*real)(int, struct termios *);
    if (!real)
        real = (int (*)(int, struct termios *))dlsym(RTLD_NEXT, "tcgetattr");
    const int result = real(fd, t);
    if (result == 0)
        report(fd, &t->c_cflag);
    return result;
}
