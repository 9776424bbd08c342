/* A stand-in client build.  It prints how it was started and, when
 * FAKE_CLIENT_RECORD names a file, appends the same line there, so a test
 * can tell which build the launcher started, with which arguments, and
 * whether it replaced the launcher's own process (same pid); its
 * environment goes to that name with ".env" added, one variable a line. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void print_start(FILE* out, int argc, char** argv)
{
    fprintf(out, "pid=%ld argc=%d", (long)getpid(), argc);
    for (int i = 0; i < argc; ++i)
        fprintf(out, " argv[%d]=%s", i, argv[i]);
    fputc('\n', out);
}

extern char** environ;

static int record_environment(const char* record)
{
    char path[4096];
    snprintf(path, sizeof path, "%s.env", record);
    FILE* out = fopen(path, "w");
    if (!out) {
        perror(path);
        return 0;
    }
    for (char** variable = environ; *variable; ++variable)
        fprintf(out, "%s\n", *variable);
    fclose(out);
    return 1;
}

int main(int argc, char** argv)
{
    printf("Brennock client build started: ");
    print_start(stdout, argc, argv);
    const char* record = getenv("FAKE_CLIENT_RECORD");
    if (record && *record) {
        FILE* out = fopen(record, "a");
        if (!out) {
            perror(record);
            return 2;
        }
        print_start(out, argc, argv);
        fclose(out);
        if (!record_environment(record))
            return 2;
    }
    return 0;
}
