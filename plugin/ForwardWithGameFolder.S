# The four ForwardWithGameFolder functions. Each replaces the game's fourth
# argument (r9) with the game folder text and jumps to its saved routine, so the
# routine returns straight to the game's caller and sees the game's stack
# arguments (the fifth and later) exactly where the game put them. Written
# here rather than in C++ so that the tail call holds in every build type.

	.intel_syntax noprefix
	.text

.macro FORWARD_WITH_GAME_FOLDER index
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
	jmp qword ptr [rip + SavedRoutines + 8 * (\index - 1)]
	.seh_endproc
.endm

	FORWARD_WITH_GAME_FOLDER 1
	FORWARD_WITH_GAME_FOLDER 2
	FORWARD_WITH_GAME_FOLDER 3
	FORWARD_WITH_GAME_FOLDER 4
