# The constructor and destructor lists of an executable laid out as an SDK
# lays its own out: first in the start-up section, so that they lie at the
# load address (0x20 bytes of data) and the start-up code follows them.
        .section .text.start, "ax", @progbits
        .globl __ctor_list
        .type __ctor_list, @object
__ctor_list:
        .word   -1, lists_ctor_a, lists_ctor_b, 0
        .size __ctor_list, .-__ctor_list
        .globl __dtor_list
        .type __dtor_list, @object
__dtor_list:
        .word   -1, 0, 0, 0
        .size __dtor_list, .-__dtor_list
