// A kernel fault chosen by three bytes of a fuzz input, for the targets
// that run the filter over the test kernel.
#ifndef SUNRAS_FUZZ_KERNEL_FAULT_H
#define SUNRAS_FUZZ_KERNEL_FAULT_H

#include <cstddef>
#include <cstdint>

#include "support/test_kernel.h"

namespace fuzzing {

// No fault unless which is 0xC0 or above (a quarter of the inputs); then
// the call of calls that which picks fails at its (1 + nth % nthRange)-th
// call, or, for an odd shape, comes back 1 + shape / 2 bytes short. True
// when a fault was added.
template <size_t N>
bool addChosenFault(const testkernel::Call (&calls)[N], int nthRange, uint8_t which, uint8_t nth,
                    uint8_t shape) {
    if (which < 0xC0) return false;
    testkernel::Fault fault{calls[which % N], 1 + nth % nthRange};
    if (shape & 1) {
        fault.kind = testkernel::FaultKind::Short;
        fault.shortBy = 1u + shape / 2u;
    }
    testkernel::addFault(fault);
    return true;
}

}  // namespace fuzzing

#endif
