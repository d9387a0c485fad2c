/* Sample GUI tool varnoxmon: stands for a GTK 2 program; this sample only prints a line. */
#include <stdio.h>

int main(void)
{
    puts("varnoxmon: sample GUI tool of the VarnoX ISDN sample package");
    return 0;
}
