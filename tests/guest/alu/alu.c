/* ALU and shifts: every result word goes to GUEST_RESULTS. */
#include "guest.h"

unsigned alu_cases(volatile uint32_t* out);

int main(void) { return (int)alu_cases(GUEST_RESULTS); }
