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

#include "labcall.h"
#include "serve.h"

// The server's limits (those of every front end of the lab are labcall.h's).
constexpr std::size_t labMaxBody = std::size_t{32} << 20;       // 32 MiB: 413 beyond
constexpr std::size_t labMaxHeaders = std::size_t{16} << 10;    // 16 KiB: 431 beyond
constexpr int labIdleSeconds = 10;                              // for a request's head as a whole, and idle
constexpr std::size_t labMaxConnections = 256;                  // open at once; the longest waiting is closed

// Serves until SIGINT or SIGTERM; returns the exit status (0 after a
// signal, 1 when the lab cannot start: a picture that cannot be read, a
// port in use). The first line on standard output is the lab's address
// with its token.
int serveLab(const LabOptions& options);
