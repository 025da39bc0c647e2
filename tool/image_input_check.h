// How much of an image input from a pipe (encode's PNG, PNM and PAM) is
// worth spooling, from its first bytes: the most its header can need, plus
// a margin, so that a pipe that never ends (or a header that lies) cannot
// fill the disk the spool lies on. Past the limit, the bytes behind a
// binary PNM's or PAM's rows are left unread (they are no part of the
// picture, as when the file is read by name); more of a PNG or text PNM
// than its limit is refused with a clear error.
#ifndef SUNRAS_TOOL_IMAGE_INPUT_CHECK_H
#define SUNRAS_TOOL_IMAGE_INPUT_CHECK_H

#include <cstddef>
#include <cstdint>

#include "file_io.h"

namespace sunras {

// The verdict on an image input by its first count bytes (up to
// InputPeekSize): refused when it is no PNG, PNM or PAM file or its header
// does not end within them; else accepted with a byte limit:
//   binary PNM and PAM  the header, the rows it claims, and a margin;
//   text PNM            twice the samples written with one separator each
//                       (digits of maxval plus one), and a margin;
//   PNG                 the filtered rows its IHDR claims (every interlace
//                       pass's filter bytes included) stored without
//                       compression, an eighth more for zlib's and the
//                       chunks' framing, and a margin for other chunks.
InputVerdict checkImageInput(const uint8_t *bytes, size_t count);

}  // namespace sunras

#endif
