// Calls a library function by its address with 32-bit arguments and tells how
// the call left the stack: the test of an export's calling convention.
// 32-bit x86 only.
#pragma once

#include <cstdint>
#include <initializer_list>

struct StackCall {
    std::uint32_t result;
    // Argument bytes the callee left on the stack: 0 when it removed its own
    // (standard call, member call), 4 per argument for a C-convention one.
    std::int32_t leftBytes;
};

// `self` goes in ECX, where a member function takes its object.
StackCall stackCall(const void* fn, std::initializer_list<std::uint32_t> args, const void* self = nullptr);
