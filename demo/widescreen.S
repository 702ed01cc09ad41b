# The demo's code that a widescreen table names by address: the off-screen
# test of the edge boxes and the span of the end card's tile layer. They are
# written by hand so that each tested instruction sits at a fixed offset
# from its function's start (game.toml names them as symbol + offset).
        .set noreorder
        .text

# int ws_box_visible(int left, int right): 1 when a box from left to right
# (exclusive) lies wholly on the 320-pixel screen, else 0.
#   +0   bltz  a0       a box reaching left of x 0 is off screen
#   +8   slti  v0, a1, 321
        .globl ws_box_visible
        .type ws_box_visible, @function
ws_box_visible:
        bltz    $a0, 1f
        nop
        slti    $v0, $a1, 321
        jr      $ra
        nop
1:      jr      $ra
        move    $v0, $zero
        .size ws_box_visible, .-ws_box_visible

# void ws_layer_span(int* start_x, int* columns): the first column's x and
# the number of 16-pixel columns the tile layer streams for one screen.
#   +0   addiu t0, zero, 0     start x
#   +4   addiu t1, zero, 20    columns
        .globl ws_layer_span
        .type ws_layer_span, @function
ws_layer_span:
        addiu   $t0, $zero, 0
        addiu   $t1, $zero, 20
        sw      $t0, 0($a0)
        jr      $ra
        sw      $t1, 0($a1)
        .size ws_layer_span, .-ws_layer_span
