// The mechanical rules of French typography that every text of dctimage
// keeps, as a checker of texts as they are produced (the words catalogue,
// the reports, the help, the page after a tour):
//   - no plain space before « : ; ? ! % » (a no-break space, U+00A0 or the
//     narrow U+202F), none inside « »;
//   - no ASCII quotes ("…" or `…`) around words: « » are French quotes;
//   - no « x » between two numbers (« × »), hexadecimal 0x… aside;
//   - no number of five digits or more ungrouped (« 65 535 »), a command's
//     option values and file names aside, since a user types those, and a
//     code word's bits (111001);
//   - no plural after 0 or 1 (« 0 bit », « 1 octet »).
// A line of numbers only (a matrix's row) and a line of a hexadecimal dump
// are tables, not sentences.
#pragma once

#include <string>
#include <vector>

struct FrenchFault {
    std::string rule;  // which rule, in a few words
    std::string line;  // the line it is on
};

std::vector<FrenchFault> frenchFaults(const std::string& text);

// The faults, one a line, for a test's message.
std::string faultsText(const std::vector<FrenchFault>& faults);
