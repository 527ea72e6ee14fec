/* Small tools for bench/cost.sh, which measures what a terminal game costs to run.
 *
 *   cost_probe launch GOFILE PIDFILE STAMPFILE PROGRAM [ARG...]
 *       Writes its pid to PIDFILE, waits until GOFILE exists, writes the monotonic clock in
 *       nanoseconds to STAMPFILE and execs PROGRAM at once (the pid stays the same).
 *   cost_probe tap LOGFILE RAWFILE READYFILE
 *       Copies standard input (tmux pipe-pane output) to RAWFILE as it arrives and appends
 *       "NANOSECONDS TOTAL_BYTES" to LOGFILE for every chunk read; creates READYFILE once it
 *       is reading.
 *   cost_probe visible RAWFILE
 *       Prints the offset of the first byte that shows on the screen (not a control byte, not
 *       part of an escape sequence, not a space), or -1 when there is none yet.
 *   cost_probe sample PID
 *       Prints "NANOSECONDS RUN_NS VOLUNTARY INVOLUNTARY WRITES" for the process: the monotonic
 *       clock, then the sums over its threads of the time run on a CPU (schedstat, in ns), of
 *       the voluntary and involuntary context switches, and its write calls (syscw).
 *   cost_probe floor TICK_NS BYTES_PER_TICK RAWFILE
 *       The floor a game is compared with: the least a program needs to do the game's visible
 *       work. It puts the terminal in raw mode, wakes once every TICK_NS nanoseconds and writes
 *       BYTES_PER_TICK bytes (a fraction carries over to the next tick) of RAWFILE, the game's
 *       own output, round and round, in one write; keys that came meanwhile are read (and
 *       dropped) at each tick, as a game reads them when it polls, so they wake it not.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int64_t monotonicNs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static int writeText(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const size_t length = strlen(text);
    const ssize_t written = write(fd, text, length);
    close(fd);
    return written == (ssize_t)length ? 0 : -1;
}

static int launch(int argc, char** argv) {
    if (argc < 6) return 2;
    char text[64];
    snprintf(text, sizeof text, "%ld\n", (long)getpid());
    if (writeText(argv[3], text) != 0) return 1;
    const struct timespec step = {0, 200000}; /* 0.2 ms */
    while (access(argv[2], F_OK) != 0) nanosleep(&step, NULL);
    snprintf(text, sizeof text, "%lld\n", (long long)monotonicNs());
    if (writeText(argv[4], text) != 0) return 1;
    execvp(argv[5], argv + 5);
    fprintf(stderr, "cost_probe: cannot run %s: %s\n", argv[5], strerror(errno));
    return 127;
}

static int tap(int argc, char** argv) {
    if (argc < 5) return 2;
    const int log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int raw = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0 || raw < 0) return 1;
    if (writeText(argv[4], "ready\n") != 0) return 1;
    char buffer[65536];
    long long total = 0;
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        const int64_t stamp = monotonicNs();
        if (write(raw, buffer, (size_t)count) != count) return 1;
        total += count;
        char line[64];
        const int length = snprintf(line, sizeof line, "%lld %lld\n", (long long)stamp, total);
        if (write(log, line, (size_t)length) != length) return 1;
    }
    return 0;
}

/* Escape sequences as terminals parse them: CSI, OSC and the other string sequences, charset
 * designations and the two-byte ones. */
static long firstVisible(const unsigned char* data, long size) {
    enum { kText, kEscape, kCsi, kString, kStringEscape, kCharset } state = kText;
    for (long i = 0; i < size; ++i) {
        const unsigned char byte = data[i];
        switch (state) {
            case kText:
                if (byte == 0x1b) {
                    state = kEscape;
                } else if (byte > 0x20 && byte != 0x7f && byte != 0x9b) {
                    return i; /* printable ASCII or the lead byte of a UTF-8 character */
                }
                break;
            case kEscape:
                if (byte == '[') {
                    state = kCsi;
                } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' ||
                           byte == '_') {
                    state = kString;
                } else if (byte == '(' || byte == ')' || byte == '*' || byte == '+' ||
                           byte == '#' || byte == '%') {
                    state = kCharset;
                } else {
                    state = kText;
                }
                break;
            case kCsi:
                if (byte >= 0x40 && byte <= 0x7e) state = kText;
                break;
            case kString:
                if (byte == 0x07) state = kText;
                if (byte == 0x1b) state = kStringEscape;
                break;
            case kStringEscape:
                state = byte == '\\' ? kText : kString;
                break;
            case kCharset:
                state = kText;
                break;
        }
    }
    return -1;
}

static int visible(int argc, char** argv) {
    if (argc < 3) return 2;
    FILE* file = fopen(argv[2], "rb");
    if (file == NULL) {
        puts("-1");
        return 0;
    }
    size_t capacity = 1 << 16;
    size_t size = 0;
    unsigned char* data = malloc(capacity);
    for (;;) {
        if (size == capacity) data = realloc(data, capacity *= 2);
        const size_t count = fread(data + size, 1, capacity - size, file);
        if (count == 0) break;
        size += count;
    }
    fclose(file);
    printf("%ld\n", firstVisible(data, (long)size));
    free(data);
    return 0;
}

/* The first number after LABEL in the text of FILE, or 0. */
static long long fieldOf(const char* path, const char* label) {
    FILE* file = fopen(path, "r");
    if (file == NULL) return 0;
    char line[256];
    long long value = 0;
    const size_t length = strlen(label);
    while (fgets(line, sizeof line, file) != NULL) {
        if (strncmp(line, label, length) == 0) {
            value = atoll(line + length);
            break;
        }
    }
    fclose(file);
    return value;
}

static int sample(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* pid = argv[2];
    char path[600];
    snprintf(path, sizeof path, "/proc/%s/task", pid);
    DIR* tasks = opendir(path);
    if (tasks == NULL) return 1;
    long long runNs = 0, voluntary = 0, involuntary = 0;
    const struct dirent* task;
    while ((task = readdir(tasks)) != NULL) {
        if (task->d_name[0] == '.') continue;
        snprintf(path, sizeof path, "/proc/%s/task/%s/schedstat", pid, task->d_name);
        FILE* file = fopen(path, "r");
        if (file != NULL) {
            long long ns = 0;
            if (fscanf(file, "%lld", &ns) == 1) runNs += ns;
            fclose(file);
        }
        snprintf(path, sizeof path, "/proc/%s/task/%s/status", pid, task->d_name);
        voluntary += fieldOf(path, "voluntary_ctxt_switches:");
        involuntary += fieldOf(path, "nonvoluntary_ctxt_switches:");
    }
    closedir(tasks);
    snprintf(path, sizeof path, "/proc/%s/io", pid);
    const long long writes = fieldOf(path, "syscw:");
    printf("%lld %lld %lld %lld %lld\n", (long long)monotonicNs(), runNs, voluntary, involuntary,
           writes);
    return 0;
}

static int floorProgram(int argc, char** argv) {
    if (argc < 5) return 2;
    const long long tickNs = atoll(argv[2]);
    const double bytesPerTick = atof(argv[3]);
    if (tickNs <= 0 || !(bytesPerTick >= 0)) return 2;
    FILE* file = fopen(argv[4], "rb");
    if (file == NULL) return 1;
    static unsigned char data[1 << 20];
    const size_t size = fread(data, 1, sizeof data, file);
    fclose(file);
    if (size == 0 && bytesPerTick > 0) return 1;
    struct termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    static unsigned char frame[1 << 16];
    size_t at = 0;
    double owed = 0;
    int64_t next = monotonicNs();
    for (;;) {
        next += tickNs;
        const struct timespec until = {(time_t)(next / 1000000000), (long)(next % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
        }
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 0) > 0) {
            char keys[256];
            if (read(STDIN_FILENO, keys, sizeof keys) <= 0) return 0; /* the terminal went */
        }
        owed += bytesPerTick;
        size_t count = (size_t)owed;
        if (count > sizeof frame) count = sizeof frame;
        owed -= (double)count;
        for (size_t i = 0; i < count; ++i) {
            frame[i] = data[at];
            at = (at + 1) % size;
        }
        if (count > 0 && write(STDOUT_FILENO, frame, count) < 0) return 0;
    }
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "launch") == 0) return launch(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "tap") == 0) return tap(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "visible") == 0) return visible(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "sample") == 0) return sample(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "floor") == 0) return floorProgram(argc, argv);
    fprintf(stderr,
            "usage: cost_probe launch GOFILE PIDFILE STAMPFILE PROGRAM [ARG...]\n"
            "       cost_probe tap LOGFILE RAWFILE READYFILE\n"
            "       cost_probe visible RAWFILE\n"
            "       cost_probe sample PID\n"
            "       cost_probe floor TICK_NS BYTES_PER_TICK RAWFILE\n");
    return 2;
}
