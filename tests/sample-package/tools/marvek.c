/* Sample console tool marvek: says what it is and ends. */
#include <stdio.h>

int main(void)
{
    puts("marvek: sample tool of the VarnoX ISDN sample package");
    return 0;
}
