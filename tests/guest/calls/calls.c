/* Function pointers, a switch jump table and recursion. */
#include "guest.h"

unsigned calls_cases(volatile uint32_t* out);

int main(void) { return (int)calls_cases(GUEST_RESULTS); }
