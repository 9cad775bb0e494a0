#include "StackCall.h"

#include <vector>

#if !defined(__i386__)
#error "32-bit x86 only"
#endif

// qmStackCall(fn, args, count, self, out): pushes the arguments from the last
// to the first on a 16-byte aligned stack, calls fn with self in ECX, stores
// EAX and how far below the mark (ESP before the pushes) the callee left ESP.
extern "C" void qmStackCall(const void* fn, const std::uint32_t* args, int count, const void* self,
                            StackCall* out);

asm(R"(
    .text
    .globl _qmStackCall
_qmStackCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    leal 0(,%ecx,4), %eax
    movl %esp, %ebx
    subl %eax, %ebx
    andl $-16, %ebx
    addl %eax, %ebx
    movl %ebx, %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 20(%ebp), %ecx
    call *8(%ebp)
    movl 24(%ebp), %edx
    movl %eax, (%edx)
    movl %ebx, %eax
    subl %esp, %eax
    movl %eax, 4(%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

StackCall stackCall(const void* fn, std::initializer_list<std::uint32_t> args, const void* self) {
    std::vector<std::uint32_t> a(args);
    StackCall out = {0, 0};
    qmStackCall(fn, a.data(), static_cast<int>(a.size()), self, &out);
    return out;
}
