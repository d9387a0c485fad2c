/* Sample console tool quorvel: says what it is and ends. */
#include <stdio.h>

int main(void)
{
    puts("quorvel: sample tool of the VarnoX ISDN sample package");
    return 0;
}
