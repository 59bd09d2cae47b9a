# The ForwardWithGameFolder functions, one for each FORWARDING_HOOK row of
# HookRows.inc. Each replaces the game's fourth argument (r9) with the game
# folder text and jumps to the game's routine saved in its own slot of
# SavedRoutines, so the routine returns straight to the game's caller and sees
# the game's stack arguments (the fifth and later) exactly where the game put
# them. Written here rather than in C++ so that the tail call holds in every
# build type. ForwardWithGameFolderFunctions lists their addresses; both arrays
# follow the order of the rows.

	.intel_syntax noprefix

	.bss
	.p2align 3
	.globl SavedRoutines
SavedRoutines:

	.section .rdata,"dr"
	.p2align 3
	.globl ForwardWithGameFolderFunctions
ForwardWithGameFolderFunctions:

	.text

.macro FORWARD_WITH_GAME_FOLDER index
	# A forwarder that two rows name is made once; HookTable.h refuses the table.
	.ifndef ForwardWithGameFolder\index
	.bss
SavedRoutine\index:
	.quad 0
	.section .rdata,"dr"
	.quad ForwardWithGameFolder\index

	.text
	.globl ForwardWithGameFolder\index
	.def ForwardWithGameFolder\index; .scl 2; .type 32; .endef
	.p2align 4
	.seh_proc ForwardWithGameFolder\index
ForwardWithGameFolder\index:
	push rcx
	.seh_pushreg rcx
	push rdx
	.seh_pushreg rdx
	push r8
	.seh_pushreg r8
	sub rsp, 32
	.seh_stackalloc 32
	.seh_endprologue
	call GetGameFolder
	mov r9, rax
	add rsp, 32
	pop r8
	pop rdx
	pop rcx
	jmp qword ptr [rip + SavedRoutine\index]
	.seh_endproc
	.endif
.endm

#define FORWARDING_HOOK(id, offset, forwarder) FORWARD_WITH_GAME_FOLDER forwarder
#define REPLACING_HOOK(id, offset, replacement)
#include "HookRows.inc"
