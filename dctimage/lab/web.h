// The lab's server (dctimage --serve): the engine behind a local HTTP API,
// safe by default. It listens on the loopback address only, unless told
// otherwise; every API request needs the lab's token (a query parameter or
// a bearer header: no cookie or other ambient credential), none may come
// from another site's page (Sec-Fetch-Site), and every request needs a
// Host header naming the lab itself (no DNS rebinding); no request names a
// path on disk, uploads stay in memory, each seen only by the address that
// sent it; request heads and bodies, slow and idle clients, connections,
// the memory of pictures and work, and the work of one request are all
// bounded, and a request's work stops when its client goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serve.h"

// The lab's limits.
constexpr std::size_t labMaxUploads = 16;                        // per client address: its oldest is dropped
constexpr std::uint64_t labMaxPixels = std::uint64_t{1} << 26;  // per uploaded picture
constexpr std::size_t labMaxBody = std::size_t{32} << 20;       // 32 MiB: 413 beyond
constexpr std::size_t labMaxHeaders = std::size_t{16} << 10;    // 16 KiB: 431 beyond
constexpr int labIdleSeconds = 10;                              // for a request's head as a whole, and idle
constexpr std::size_t labMaxConnections = 256;                  // open at once; the longest waiting is closed
// The work of one request, in blocks coded or summed over all its passes:
// a curve of 61 qualities (62 passes) on a 48-megapixel photo in 4:4:4
// (3 x 750 000 blocks) and its coding, 63 x 2 250 000.
constexpr std::uint64_t labMaxWork = 63 * 2250000;

// Serves until SIGINT or SIGTERM; returns the exit status (0 after a
// signal, 1 when the lab cannot start: a picture that cannot be read, a
// port in use). The first line on standard output is the lab's address
// with its token.
int serveLab(const LabOptions& options);
