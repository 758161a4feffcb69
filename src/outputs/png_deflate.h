// png_deflate.h -- the zlib stream of a PNG's rows, coded for pictures of flat faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The zlib stream (RFC 1950, one final deflate block of its own codes) of in: n bytes, rows of
// row bytes each (a row's filter byte and its pixels). Matches are sought where such pictures
// repeat: the byte before, the row above and its neighbours, and earlier bytes that start alike;
// the stream is the shortest way found of coding them by what each choice costs in bits.
// Replaces out.
void png_deflate(const uint8_t *in, size_t n, int row, std::vector<uint8_t> &out);
