// Exercises on one coded block, in the chain's order: its DC coefficient
// quantised, one AC coefficient quantised, that coefficient's place in the
// zig-zag, its symbol's run and category, the DC difference, the
// symbol's bits (code word, then extra bits), the block's bits. Each
// question with its answer (as the learner types it: digits with "-", a
// "run/category" pair, a string of bits), its rule and its working, all
// taken from the block's walk: the page asks them (/api/explain with
// exercise=1) and the command line prints them (--exercise), the same
// words and numbers. Cost: nothing beyond the walk.
#pragma once

#include <string>

#include "blockwalk.h"
#include "json.h"

// [{"kind", "form", "question", "answer", "rule", "working"}, ...]; kind
// one of dc, ac, zigzag, symbol, dc_diff, bits, total (symbol and bits
// only when the block has an AC coefficient other than 0); form entier,
// plage/catégorie or bits.
Json exercisesJson(const BlockWalk& w);
// The same for a sheet: each question, its rule, its answer and working.
std::string exercisesText(const BlockWalk& w);
