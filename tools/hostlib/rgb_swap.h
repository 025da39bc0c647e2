// Three-byte pixels with their first and third bytes exchanged: blue,
// green, red rows to red, green, blue and back.
#ifndef SUNRAS_TOOL_RGB_SWAP_H
#define SUNRAS_TOOL_RGB_SWAP_H

#include <cstdint>

namespace sunras {

// Writes count pixels of in to out with bytes 0 and 2 of each exchanged.
// out may be in itself or lie before it (rows moving down in place), but not
// after it.
void swapRedBlue(const uint8_t *in, uint8_t *out, uint32_t count);

}  // namespace sunras

#endif
