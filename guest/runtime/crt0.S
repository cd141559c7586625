# module_start: the entry of every guest module. The boot starts it as a thread with
# (argument length, argument block) in a0 and a1.
    .set noreorder
    .section .text.module_start, "ax", @progbits
    .globl module_start
    .type module_start, @function
module_start:
    lui $gp, %hi(_gp)
    addiu $gp, $gp, %lo(_gp)
    addiu $sp, $sp, -16
    jal tessara_start
    nop
    # tessara_start does not come back: sceKernelExitGame ends the program.
1:  b 1b
    nop
    .size module_start, . - module_start
