/* Started by the process tests: writes its process id, its session id and
   its arguments, one per line, to the file named by ARGV_RECORDER_OUTPUT, so that a test
   can tell which process image ran and with what argv. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* output = getenv("ARGV_RECORDER_OUTPUT");
    if (!output)
        return 2;
    FILE* file = fopen(output, "w");
    if (!file)
        return 3;
    fprintf(file, "pid %ld\nsid %ld\n", (long)getpid(), (long)getsid(0));
    for (int i = 0; i < argc; ++i)
        fprintf(file, "%s\n", argv[i]);
    return fclose(file) == 0 ? 0 : 4;
}
