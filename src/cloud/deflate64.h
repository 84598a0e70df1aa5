#pragma once
// A Deflate64 inflater: deflate with a 64 KiB window, length code 285 taking 16 extra bits (base
// 3) and the distance codes 30 and 31. ZIP entries of method 9 are read with it; the archive
// reader has no such method. Input and output are streamed, so the whole entry is never held.

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace qv::cloud {

// Fills the buffer with up to `capacity` more compressed bytes; 0 at the end of the input.
using InflateSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;
// Receives the next piece of output; an error ends the inflation with it.
using InflateSink = std::function<Status(std::string_view piece)>;

// Inflates one Deflate64 stream up to its final block. Fails on damaged data (an unknown block
// type, bad code lengths, a distance before the start, input that ends early).
Status inflate_deflate64(const InflateSource& source, const InflateSink& sink);

}  // namespace qv::cloud
