/* Sample console tool sovrand: the start script runs it as "sovrand -u -q"; "--svc" is kept too. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    int quiet = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "-q") == 0)
            quiet = 1;
        else if (strcmp(argv[i], "-u") != 0 && strcmp(argv[i], "--svc") != 0)
        {
            fprintf(stderr, "sovrand: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!quiet)
        puts("sovrand: sample tool, nothing to do");
    return 0;
}
